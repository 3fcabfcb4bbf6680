#include "platform/proxy.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "platform/url.h"

namespace platform {
namespace {

// What runs on this machine is never reached through a proxy: the proxy
// cannot see it, whatever the user's list says.
// Python's and httpx's clients compare an IPv6 host in its bracketed form.
constexpr const char* kLoopback[] = {"127.0.0.1", "localhost", "::1", "[::1]"};

// The names a child's HTTP clients take a proxy from. libcurl reads no
// HTTP_PROXY, but Python's and Go's clients do.
constexpr const char* kProxyNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                        "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};

bool blank(char c) { return c == ' ' || c == '\t'; }

// The value of the first of `names` that is set to something, and its name.
std::string first_set(std::initializer_list<const char*> names, std::string* from = nullptr) {
  for (const char* name : names) {
    const char* v = std::getenv(name);
    if (v && *v) {
      if (from) *from = name;
      return v;
    }
  }
  return "";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool scheme_start(char c) { return std::isalpha(static_cast<unsigned char>(c)); }

// Characters libcurl refuses in a host name.
bool bad_host_char(char c) { return std::strchr(" /:#?!@{}[]\\$'\"^`*<>=;,+&()", c) != nullptr; }

// A user and password as a URI carries them: what a URI cannot hold as it
// is, escaped; escapes already there kept, as libcurl keeps them.
std::string escape_userinfo(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || std::strchr("-._~!$&'()*+,;=:%", ch)) {
      out += ch;
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 0xF]};
    }
  }
  return out;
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
  p.http = first_set({"http_proxy"}, &p.http_from);
  p.https = first_set({"https_proxy", "HTTPS_PROXY"}, &p.https_from);
  p.all = first_set({"all_proxy", "ALL_PROXY"}, &p.all_from);
  const std::string user = first_set({"no_proxy", "NO_PROXY"});
  // libcurl takes "*" only as the whole list.
  p.bypass = user == "*" ? user : with_loopback(split_host_list(user));
  return p;
}

Proxies web_view_proxies() {
  Proxies p = environment_proxies();
  if (p.http.empty()) p.http = first_set({"HTTP_PROXY"}, &p.http_from);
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

// The rules are libcurl 7.88's for a proxy setting, as small programs
// against it showed them.
Result<std::string> glib_proxy_uri(const std::string& value) {
  for (const char c : value) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return error("lleva un blanco o un caracter de control");
  }
  std::string scheme = "http";
  std::string_view rest = value;
  size_t colon = 0;
  if (!value.empty() && scheme_start(value[0])) {
    while (colon < value.size() && scheme_char(value[colon])) ++colon;
  }
  size_t slashes = 0;
  while (colon > 0 && colon + 1 + slashes < value.size() && value[colon + 1 + slashes] == '/') ++slashes;
  if (colon > 0 && colon < value.size() && value[colon] == ':' && slashes > 0) {
    if (slashes > 3) return error("sobran barras tras el esquema");
    scheme = lower(rest.substr(0, colon));
    rest.remove_prefix(colon + 1 + slashes);
  } else if (value.rfind("/", 0) == 0) {
    return error("no es una direccion");
  } else {
    // libcurl guesses a scheme from the first label as it does for any
    // address, and has no proxy of those.
    const std::string head = lower(value.substr(0, 5));
    for (const char* guessed : {"ftp.", "dict.", "ldap.", "imap.", "smtp.", "pop3."}) {
      if (head.rfind(guessed, 0) == 0) scheme = std::string(guessed, std::strlen(guessed) - 1);
    }
  }
  int default_port = 1080;
  std::string glib_scheme = scheme;
  if (scheme == "https") {
    default_port = 443;
  } else if (scheme == "socks5h") {
    glib_scheme = "socks5";
  } else if (scheme != "http" && scheme != "socks4" && scheme != "socks4a" && scheme != "socks5") {
    return error("esquema de proxy no admitido: " + scheme);
  }

  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view userinfo;
  if (const size_t at = authority.find('@'); at != std::string_view::npos) {
    userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  std::string_view host, port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return error("direccion IPv6 sin cerrar");
    host = authority.substr(0, close + 1);
    if (!g_hostname_is_ip_address(std::string(host.substr(1, host.size() - 2)).c_str()) ||
        host.find(':') == std::string_view::npos)
      return error("direccion IPv6 no valida");
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return error("host no valido");
    if (!after.empty()) port = after.substr(1);
  } else {
    const size_t c = authority.find(':');
    host = authority.substr(0, c);
    if (c != std::string_view::npos) port = authority.substr(c + 1);
    if (std::any_of(host.begin(), host.end(), bad_host_char)) return error("host no valido");
    // libcurl would take these; the web view's URL parser refuses them.
    if (host.find_first_of("%|") != std::string_view::npos) return error("host que la ventana no admite");
  }
  if (host.empty()) return error("sin host");
  long number = default_port;
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return error("puerto no valido");
    while (port.size() > 1 && port[0] == '0') port.remove_prefix(1);
    if (port.size() > 5 || (number = std::stol(std::string(port))) > 65535) return error("puerto no valido");
  }
  std::string uri = glib_scheme + "://";
  if (!userinfo.empty()) uri += escape_userinfo(userinfo) + "@";
  uri += std::string(host) + ":" + std::to_string(number);
  return uri;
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
