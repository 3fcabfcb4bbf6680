#pragma once
// The proxies that the environment names, read as libcurl reads them, so that
// the launcher's own requests and its web view go the same way; and the
// no-proxy lists that keep this machine direct for its children.
#include <string>
#include <vector>

#include "platform/environment.h"

namespace platform {

// A variable set to nothing counts as unset, as for libcurl.
struct Proxies {
  std::string http;   // http_proxy (libcurl reads no HTTP_PROXY)
  std::string https;  // https_proxy, else HTTPS_PROXY
  std::string all;    // all_proxy, else ALL_PROXY
  // The hosts that go direct, as a comma list: no_proxy, else NO_PROXY, and
  // this machine. "*" alone when no host goes through a proxy.
  std::string bypass;

  bool any() const { return !http.empty() || !https.empty() || !all.empty(); }
};

// Read from the process environment at each call.
Proxies environment_proxies();

// The entries of a no-proxy list, split on commas and blanks as libcurl
// splits it; empty entries are left out.
std::vector<std::string> split_host_list(const std::string& list);

// A proxy setting as a URI that GLib (the web view's network stack) takes:
// a bare host:port gets http://, and socks5h:// becomes socks5://, since
// GLib's SOCKS5 already leaves the name lookup to the proxy.
std::string glib_proxy_uri(const std::string& value);

// What a child started with `vars` gets in no_proxy and NO_PROXY: when one of
// `vars` names a proxy, both spellings carry the entries of both, plus
// 127.0.0.1, localhost and ::1 ("*" when either list is "*"); nothing when
// none names a proxy. The child's own clients read these lists, whatever
// their language, so this machine stays direct for them too.
env::Vars child_no_proxy(const env::Vars& vars);

}  // namespace platform
