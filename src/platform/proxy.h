#pragma once
// The proxies that the environment names, read as libcurl reads them, so that
// the launcher's own requests and its web view go the same way.
#include <string>
#include <vector>

namespace platform {

struct Proxies {
  std::string http;   // http_proxy (libcurl reads no HTTP_PROXY)
  std::string https;  // https_proxy, else HTTPS_PROXY
  std::string all;    // all_proxy, else ALL_PROXY
  // The hosts that go direct: no_proxy, else NO_PROXY, and this machine.
  // "*" alone when no host goes through a proxy.
  std::string bypass;

  bool any() const { return !http.empty() || !https.empty() || !all.empty(); }
};

// Read from the process environment at each call.
Proxies environment_proxies();

// The entries of a comma list such as Proxies::bypass, without blanks around
// them; empty entries are left out.
std::vector<std::string> split_host_list(const std::string& list);

}  // namespace platform
