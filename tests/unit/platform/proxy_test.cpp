#include "platform/proxy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                  "ALL_PROXY",  "no_proxy",   "NO_PROXY"};

// The proxy variables of one case, the others unset; the old values come back
// afterwards.
struct ProxyEnv {
  explicit ProxyEnv(const std::vector<std::pair<const char*, const char*>>& set) {
    for (const char* name : kNames) {
      const char* old = ::getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : set) ::setenv(name, value, 1);
  }
  ~ProxyEnv() {
    for (const auto& [name, value] : saved) {
      if (value) ::setenv(name, value->c_str(), 1); else ::unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

// The reading rules, as small programs against libcurl 7.88 showed them: a
// variable set to nothing is unset, so the other spelling counts; the list
// is split on commas and blanks; "*" counts only as the whole list.
TEST(EnvironmentProxies, ReadAsLibcurlReadsThemWithThisMachineAlwaysDirect) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    const char *http, *https, *all, *bypass;
  };
  const Case cases[] = {
      {{}, "", "", "", "127.0.0.1,localhost,::1"},
      // libcurl reads no upper-case HTTP_PROXY, and the lower-case name first.
      {{{"HTTP_PROXY", "up:1"}, {"https_proxy", "low:2"}, {"HTTPS_PROXY", "up:2"}, {"ALL_PROXY", "up:3"}},
       "", "low:2", "up:3", "127.0.0.1,localhost,::1"},
      {{{"http_proxy", "p:8080"}, {"no_proxy", "example.org, .corp"}}, "p:8080", "", "",
       "example.org,.corp,127.0.0.1,localhost,::1"},
      {{{"http_proxy", "p:8080"}, {"NO_PROXY", "example.org"}}, "p:8080", "", "",
       "example.org,127.0.0.1,localhost,::1"},
      // Empty variables are unset: the other spelling is read.
      {{{"all_proxy", "p:1"}, {"no_proxy", ""}, {"NO_PROXY", "corp.example"}}, "", "", "p:1",
       "corp.example,127.0.0.1,localhost,::1"},
      {{{"https_proxy", ""}, {"HTTPS_PROXY", "up:2"}, {"all_proxy", ""}, {"ALL_PROXY", "up:3"}}, "", "up:2", "up:3",
       "127.0.0.1,localhost,::1"},
      {{{"http_proxy", ""}, {"no_proxy", ""}, {"NO_PROXY", ""}}, "", "", "", "127.0.0.1,localhost,::1"},
      // Blanks split the list as commas do.
      {{{"http_proxy", "p:8080"}, {"no_proxy", "example.org corp.example\t.lan,,localhost"}}, "p:8080", "", "",
       "example.org,corp.example,.lan,localhost,127.0.0.1,::1"},
      {{{"all_proxy", "p:1"}, {"no_proxy", "*"}}, "", "", "p:1", "*"},
      {{{"all_proxy", "p:1"}, {"no_proxy", " *"}}, "", "", "p:1", "*,127.0.0.1,localhost,::1"},
      {{{"all_proxy", "socks5h://p:1080"}}, "", "", "socks5h://p:1080", "127.0.0.1,localhost,::1"},
  };
  for (const Case& c : cases) {
    ProxyEnv env(c.env);
    const platform::Proxies p = platform::environment_proxies();
    SCOPED_TRACE(c.bypass);
    EXPECT_EQ(p.http, c.http);
    EXPECT_EQ(p.https, c.https);
    EXPECT_EQ(p.all, c.all);
    EXPECT_EQ(p.bypass, c.bypass);
    EXPECT_EQ(p.any(), *c.http || *c.https || *c.all);
  }
}

TEST(SplitHostList, EntriesSplitOnCommasAndBlanks) {
  using V = std::vector<std::string>;
  EXPECT_EQ(platform::split_host_list(""), V{});
  EXPECT_EQ(platform::split_host_list(" , ,\t"), V{});
  EXPECT_EQ(platform::split_host_list("a"), V{"a"});
  EXPECT_EQ(platform::split_host_list(" example.org ,\t.corp,,10.0.0.0/8,::1 "),
            (V{"example.org", ".corp", "10.0.0.0/8", "::1"}));
  EXPECT_EQ(platform::split_host_list("a b\tc, d"), (V{"a", "b", "c", "d"}));
}

// The web view's proxy, as GLib takes it: GLib has no socks5h, and its socks5
// hands the host name to the proxy, which is what socks5h asks of libcurl.
TEST(GlibProxyUri, SchemesGlibLacksAndBareHostsBecomeOnesItHas) {
  const std::pair<const char*, const char*> cases[] = {
      {"socks5h://proxy.corp:1080", "socks5://proxy.corp:1080"},
      {"SOCKS5H://alice:pw@proxy.corp:1080", "socks5://alice:pw@proxy.corp:1080"},
      {"socks5://proxy.corp:1080", "socks5://proxy.corp:1080"},
      {"socks4a://proxy.corp:1080", "socks4a://proxy.corp:1080"},
      {"http://proxy.corp:3128", "http://proxy.corp:3128"},
      {"https://proxy.corp:3128", "https://proxy.corp:3128"},
      {"proxy.corp:3128", "http://proxy.corp:3128"},
  };
  for (const auto& [value, uri] : cases) EXPECT_EQ(platform::glib_proxy_uri(value), uri) << value;
}

}  // namespace
