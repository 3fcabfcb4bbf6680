#include "platform/proxy.h"

#include <cstdlib>

namespace platform {
namespace {

// What runs on this machine is never reached through a proxy: the proxy
// cannot see it, whatever the user's list says.
constexpr const char* kLoopback = "127.0.0.1,localhost,::1";

// The value of `name`, else of `other`; a variable set to nothing counts as set.
std::string first_set(const char* name, const char* other = nullptr) {
  const char* v = std::getenv(name);
  if (!v && other) v = std::getenv(other);
  return v ? v : "";
}

}  // namespace

Proxies environment_proxies() {
  Proxies p;
  p.http = first_set("http_proxy");
  p.https = first_set("https_proxy", "HTTPS_PROXY");
  p.all = first_set("all_proxy", "ALL_PROXY");
  // As libcurl reads them: no_proxy first, even when empty.
  const std::string user = first_set("no_proxy", "NO_PROXY");
  if (user == "*") {
    p.bypass = user;
  } else {
    p.bypass = user.empty() ? kLoopback : user + "," + kLoopback;
  }
  return p;
}

std::vector<std::string> split_host_list(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    size_t a = start, b = end;
    while (a < b && (list[a] == ' ' || list[a] == '\t')) ++a;
    while (b > a && (list[b - 1] == ' ' || list[b - 1] == '\t')) --b;
    if (b > a) out.push_back(list.substr(a, b - a));
    start = end + 1;
  }
  return out;
}

}  // namespace platform
