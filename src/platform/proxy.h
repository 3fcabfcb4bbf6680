#pragma once
// The proxies that the environment names, read as libcurl reads them, so that
// the launcher's own requests and its web view go the same way; and the
// no-proxy lists that keep this machine direct for its children.
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/result.h"

namespace platform {

// A variable set to nothing counts as unset, as for libcurl. Each `*_from`
// names the variable its setting came from ("" when unset).
struct Proxies {
  std::string http;   // http_proxy (libcurl reads no HTTP_PROXY)
  std::string https;  // https_proxy, else HTTPS_PROXY
  std::string all;    // all_proxy, else ALL_PROXY
  std::string http_from, https_from, all_from;
  // The hosts that go direct, as a comma list: no_proxy, else NO_PROXY, and
  // this machine. "*" alone when no host goes through a proxy.
  std::string bypass;

  bool any() const { return !http.empty() || !https.empty() || !all.empty(); }
};

// Read from the process environment at each call.
Proxies environment_proxies();

// The same for the web view, which also takes HTTP_PROXY when http_proxy is
// unset. libcurl leaves it alone because a CGI program finds a request's
// "Proxy:" header there; for the web view it is the user's proxy, which the
// system's lookup would take too, and Python's and Go's clients do.
Proxies web_view_proxies();

// The entries of a no-proxy list, split on commas and blanks as libcurl
// splits it; empty entries are left out.
std::vector<std::string> split_host_list(const std::string& list);

// A proxy setting as libcurl reads it, as a URI that GLib (the web view's
// network stack) takes: a bare host:port gets http://, socks5h:// becomes
// socks5://, since GLib's SOCKS5 already leaves the name lookup to the proxy,
// and a setting without a port gets libcurl's (443 for https, else 1080)
// where GLib would take port 0. What libcurl refuses (its syntax, or a
// scheme it has no proxy for) is an error that says why.
Result<std::string> glib_proxy_uri(const std::string& value);

// What a child started with `vars` gets in no_proxy and NO_PROXY: when one of
// `vars` names a proxy, both spellings carry the entries of both, plus
// 127.0.0.1, localhost, ::1 and [::1] ("*" when either list is "*"); nothing when
// none names a proxy. The child's own clients read these lists, whatever
// their language, so this machine stays direct for them too.
env::Vars child_no_proxy(const env::Vars& vars);

}  // namespace platform
