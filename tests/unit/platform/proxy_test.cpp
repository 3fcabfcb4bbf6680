#include "platform/proxy.h"

#include <curl/curl.h>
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
      {{}, "", "", "", "127.0.0.1,localhost,::1,[::1]"},
      // libcurl reads no upper-case HTTP_PROXY, and the lower-case name first.
      {{{"HTTP_PROXY", "up:1"}, {"https_proxy", "low:2"}, {"HTTPS_PROXY", "up:2"}, {"ALL_PROXY", "up:3"}},
       "", "low:2", "up:3", "127.0.0.1,localhost,::1,[::1]"},
      {{{"http_proxy", "p:8080"}, {"no_proxy", "example.org, .corp"}}, "p:8080", "", "",
       "example.org,.corp,127.0.0.1,localhost,::1,[::1]"},
      {{{"http_proxy", "p:8080"}, {"NO_PROXY", "example.org"}}, "p:8080", "", "",
       "example.org,127.0.0.1,localhost,::1,[::1]"},
      // Empty variables are unset: the other spelling is read.
      {{{"all_proxy", "p:1"}, {"no_proxy", ""}, {"NO_PROXY", "corp.example"}}, "", "", "p:1",
       "corp.example,127.0.0.1,localhost,::1,[::1]"},
      {{{"https_proxy", ""}, {"HTTPS_PROXY", "up:2"}, {"all_proxy", ""}, {"ALL_PROXY", "up:3"}}, "", "up:2", "up:3",
       "127.0.0.1,localhost,::1,[::1]"},
      {{{"http_proxy", ""}, {"no_proxy", ""}, {"NO_PROXY", ""}}, "", "", "", "127.0.0.1,localhost,::1,[::1]"},
      // Blanks split the list as commas do.
      {{{"http_proxy", "p:8080"}, {"no_proxy", "example.org corp.example\t.lan,,localhost"}}, "p:8080", "", "",
       "example.org,corp.example,.lan,localhost,127.0.0.1,::1,[::1]"},
      {{{"all_proxy", "p:1"}, {"no_proxy", "*"}}, "", "", "p:1", "*"},
      {{{"all_proxy", "p:1"}, {"no_proxy", " *"}}, "", "", "p:1", "*,127.0.0.1,localhost,::1,[::1]"},
      {{{"all_proxy", "socks5h://p:1080"}}, "", "", "socks5h://p:1080", "127.0.0.1,localhost,::1,[::1]"},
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

// The web view reads as libcurl does, but takes HTTP_PROXY for http too;
// each setting names the variable it came from, for the log.
TEST(WebViewProxies, HttpProxyInUpperCaseCountsForTheWebViewOnly) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    const char *http, *http_from, *https_from, *all_from;
  };
  const Case cases[] = {
      {{{"HTTP_PROXY", "up:1"}}, "up:1", "HTTP_PROXY", "", ""},
      {{{"http_proxy", "low:1"}, {"HTTP_PROXY", "up:1"}}, "low:1", "http_proxy", "", ""},
      {{{"http_proxy", ""}, {"HTTP_PROXY", "up:1"}, {"HTTPS_PROXY", "up:2"}, {"all_proxy", "low:3"}}, "up:1",
       "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"},
      {{{"https_proxy", "low:2"}, {"ALL_PROXY", "up:3"}}, "", "", "https_proxy", "ALL_PROXY"},
  };
  for (const Case& c : cases) {
    ProxyEnv env(c.env);
    const platform::Proxies p = platform::web_view_proxies();
    SCOPED_TRACE(c.http_from);
    EXPECT_EQ(p.http, c.http);
    EXPECT_EQ(p.http_from, c.http_from);
    EXPECT_EQ(p.https_from, c.https_from);
    EXPECT_EQ(p.all_from, c.all_from);
    EXPECT_TRUE(p.any());
    EXPECT_TRUE(platform::environment_proxies().http.empty() || std::string(c.http_from) == "http_proxy");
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

// What libcurl makes of a proxy setting: true when it takes it, false when it
// refuses it ("Unsupported proxy syntax" or "scheme"). The setting always
// names this machine, so nothing leaves it.
bool libcurl_takes(const std::string& value) {
  CURL* h = curl_easy_init();
  char text[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(h, CURLOPT_URL, "http://127.0.0.1:9/");
  curl_easy_setopt(h, CURLOPT_PROXY, value.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, text);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
  curl_easy_perform(h);
  curl_easy_cleanup(h);
  return std::string(text).rfind("Unsupported proxy", 0) != 0;
}

// The web view's proxy, read as libcurl reads the setting: GLib has no
// socks5h, and its socks5 hands the host name to the proxy, which is what
// socks5h asks of libcurl; a setting without a port gets libcurl's, not
// GLib's 0; what libcurl refuses the web view gets no proxy for. Each row is
// also put to libcurl itself.
TEST(GlibProxyUri, ProxySettingsReadAsLibcurlReadsThem) {
  struct Case {
    const char* value;
    const char* uri;  // nullptr: refused
  };
  const Case cases[] = {
      {"socks5h://127.0.0.1:1080", "socks5://127.0.0.1:1080"},
      {"SOCKS5H://alice:pw@127.0.0.1:1080", "socks5://alice:pw@127.0.0.1:1080"},
      {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080"},
      {"socks4a://127.0.0.1:1080", "socks4a://127.0.0.1:1080"},
      {"socks4://localhost:1080/", "socks4://localhost:1080"},
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"HTTP://127.0.0.1:3128/path?q#f", "http://127.0.0.1:3128"},
      {"https://127.0.0.1:3128", "https://127.0.0.1:3128"},
      {"127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"localhost:3128", "http://localhost:3128"},
      {"http:///127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"http://[::1]:3128", "http://[::1]:3128"},
      // No port: libcurl's.
      {"http://127.0.0.1", "http://127.0.0.1:1080"},
      {"http://127.0.0.1:", "http://127.0.0.1:1080"},
      {"127.0.0.1", "http://127.0.0.1:1080"},
      {"socks5://127.0.0.1", "socks5://127.0.0.1:1080"},
      {"https://127.0.0.1", "https://127.0.0.1:443"},
      {"https://[::1]", "https://[::1]:443"},
      // Users and passwords as libcurl sends them; what a URI cannot hold
      // as it is, escaped.
      {"http://alice:p%23ss@127.0.0.1:3128", "http://alice:p%23ss@127.0.0.1:3128"},
      {"http://alice:p{x}\\\"@127.0.0.1:3128", "http://alice:p%7Bx%7D%5C%22@127.0.0.1:3128"},
      {"http://:pw@127.0.0.1:3128", "http://:pw@127.0.0.1:3128"},
      {"http://a:b:c@127.0.0.1:3128", "http://a:b:c@127.0.0.1:3128"},
      // Refused by libcurl's syntax.
      {"http://alice:p ss@127.0.0.1:3128", nullptr},
      {"http://alice:p\tss@127.0.0.1:3128", nullptr},
      {"alice:p#ss@127.0.0.1:3128", nullptr},
      {"http://alice:p#ss@127.0.0.1:3128", nullptr},
      {"http://alice:p/ss@127.0.0.1:3128", nullptr},
      {"http://alice:p?ss@127.0.0.1:3128", nullptr},
      {"http://a@b@127.0.0.1:3128", nullptr},
      {"http://127.0.0.1:99999", nullptr},
      {"http://127.0.0.1:65536", nullptr},
      {"http://127.0.0.1:abc", nullptr},
      {"http://127.0.0.1:-3", nullptr},
      {"http://127.0.0.1:3128:4", nullptr},
      {"http://127.0.0.1\\x", nullptr},
      {"http://127.0.0.1;x:3", nullptr},
      {"http://[::1", nullptr},
      {"http://[zz]:3", nullptr},
      {"http://[::1]x", nullptr},
      {"http://", nullptr},
      {":3128", nullptr},
      {"//127.0.0.1:3128", nullptr},
      {"http:////127.0.0.1:3128", nullptr},
      {" http://127.0.0.1:3128", nullptr},
      {"http://127.0.0.1:3128 ", nullptr},
      // Refused for their scheme, a guessed one included.
      {"socks6://127.0.0.1:1080", nullptr},
      {"file://127.0.0.1/x", nullptr},
      {"ftp.localhost:3128", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto uri = platform::glib_proxy_uri(c.value);
    if (c.uri) {
      ASSERT_TRUE(uri) << uri.error();
      EXPECT_EQ(*uri, c.uri);
    } else {
      EXPECT_FALSE(uri) << *uri;
      if (!uri) {
        EXPECT_FALSE(uri.error().empty());
      }
    }
    EXPECT_EQ(libcurl_takes(c.value), c.uri != nullptr) << "libcurl reads it otherwise";
  }
}

}  // namespace
