#include "platform/proxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace platform {
namespace {

// What runs on this machine is never reached through a proxy: the proxy
// cannot see it, whatever the user's list says.
constexpr const char* kLoopback[] = {"127.0.0.1", "localhost", "::1"};

// The names a child's HTTP clients take a proxy from. libcurl reads no
// HTTP_PROXY, but Python's and Go's clients do.
constexpr const char* kProxyNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                        "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};

bool blank(char c) { return c == ' ' || c == '\t'; }

// The value of the first of `names` that is set to something.
std::string first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

// `entries` with this machine's names added, as one comma list.
std::string with_loopback(std::vector<std::string> entries) {
  for (const char* host : kLoopback) {
    if (std::find(entries.begin(), entries.end(), host) == entries.end()) entries.emplace_back(host);
  }
  std::string out;
  for (const std::string& e : entries) {
    if (!out.empty()) out += ',';
    out += e;
  }
  return out;
}

const std::string* value_of(const env::Vars& vars, const char* name) {
  auto it = std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == name; });
  return it == vars.end() ? nullptr : &it->second;
}

}  // namespace

Proxies environment_proxies() {
  Proxies p;
  p.http = first_set({"http_proxy"});
  p.https = first_set({"https_proxy", "HTTPS_PROXY"});
  p.all = first_set({"all_proxy", "ALL_PROXY"});
  const std::string user = first_set({"no_proxy", "NO_PROXY"});
  // libcurl takes "*" only as the whole list.
  p.bypass = user == "*" ? user : with_loopback(split_host_list(user));
  return p;
}

std::vector<std::string> split_host_list(const std::string& list) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < list.size()) {
    if (list[i] == ',' || blank(list[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < list.size() && list[end] != ',' && !blank(list[end])) ++end;
    out.push_back(list.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string glib_proxy_uri(const std::string& value) {
  constexpr std::string_view kSocks5h = "socks5h://";
  if (value.size() >= kSocks5h.size() &&
      std::equal(kSocks5h.begin(), kSocks5h.end(), value.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    return "socks5://" + value.substr(kSocks5h.size());
  }
  // libcurl takes a bare host:port as an HTTP proxy.
  return value.find("://") == std::string::npos ? "http://" + value : value;
}

env::Vars child_no_proxy(const env::Vars& vars) {
  const bool proxied = std::any_of(std::begin(kProxyNames), std::end(kProxyNames), [&](const char* name) {
    const std::string* v = value_of(vars, name);
    return v && !v->empty();
  });
  if (!proxied) return {};
  const std::string* lower = value_of(vars, "no_proxy");
  const std::string* upper = value_of(vars, "NO_PROXY");
  std::string list;
  if ((lower && *lower == "*") || (upper && *upper == "*")) {
    list = "*";
  } else {
    // Clients differ in which spelling they read first (libcurl and Python
    // the lower case, Go the upper case), so each gets what the user put in
    // either.
    std::vector<std::string> entries;
    for (const std::string* given : {lower, upper}) {
      if (!given) continue;
      for (std::string& e : split_host_list(*given)) {
        if (std::find(entries.begin(), entries.end(), e) == entries.end()) entries.push_back(std::move(e));
      }
    }
    list = with_loopback(std::move(entries));
  }
  return {{"no_proxy", list}, {"NO_PROXY", list}};
}

}  // namespace platform
