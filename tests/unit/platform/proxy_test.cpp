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
       "example.org, .corp,127.0.0.1,localhost,::1"},
      {{{"http_proxy", "p:8080"}, {"NO_PROXY", "example.org"}}, "p:8080", "", "", "example.org,127.0.0.1,localhost,::1"},
      // An empty no_proxy is the list, however NO_PROXY reads.
      {{{"all_proxy", "p:1"}, {"no_proxy", ""}, {"NO_PROXY", "example.org"}}, "", "", "p:1", "127.0.0.1,localhost,::1"},
      {{{"all_proxy", "p:1"}, {"no_proxy", "*"}}, "", "", "p:1", "*"},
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

TEST(SplitHostList, EntriesWithoutBlanksOrEmptyOnes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(platform::split_host_list(""), V{});
  EXPECT_EQ(platform::split_host_list(" , ,"), V{});
  EXPECT_EQ(platform::split_host_list("a"), V{"a"});
  EXPECT_EQ(platform::split_host_list(" example.org ,\t.corp,,10.0.0.0/8,::1 "),
            (V{"example.org", ".corp", "10.0.0.0/8", "::1"}));
}

}  // namespace
