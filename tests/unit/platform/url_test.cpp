#include "platform/url.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseUrl, PartsOfAbsoluteUrls) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"http://127.0.0.1:7860/__splash/", "http", "127.0.0.1", 7860},
      {"HTTP://LocalHost/x", "http", "LocalHost", -1},
      {"http://[::1]:7860/x?y#z", "http", "::1", 7860},
      {"tessaryn://localhost/index.html", "tessaryn", "localhost", -1},
      {"about:blank", "about", "", -1},
      {"http://:7860/", "http", "", 7860},
      // As the web view keeps what a page was opened with.
      {"http://127.0.0.1:7860/?x=100%&y=%FF", "http", "127.0.0.1", 7860},
      {"http://127.0.0.1:7860/a%00b?c=%00", "http", "127.0.0.1", 7860},
      {"http://127.0.0.1:7860/100%/%zz", "http", "127.0.0.1", 7860},
      {"http://127.0.0.1:7860/?", "http", "127.0.0.1", 7860},
      {"http://127.0.0.1:7860/#%FF%", "http", "127.0.0.1", 7860},
      {"http://[::1]:7860/?x=%", "http", "::1", 7860},
      {"tessaryn://localhost/index.html?x=%FF", "tessaryn", "localhost", -1},
      {"tessaryn://localhost", "tessaryn", "localhost", -1},
  };
  for (const auto& c : cases) {
    auto parts = platform::parse_url(c.url);
    ASSERT_TRUE(parts) << c.url << ": " << parts.error();
    EXPECT_EQ(parts->scheme, c.scheme) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
  }
  struct Rest {
    const char *url, *path, *query;
  };
  const Rest rests[] = {
      {"http://127.0.0.1:7860/__splash/?x=100%&y=%FF#z", "/__splash/", "x=100%&y=%FF"},
      {"http://127.0.0.1:7860", "", ""},
      {"file:///tmp/a%20b.html", "/tmp/a%20b.html", ""},
  };
  for (const auto& r : rests) {
    auto parts = platform::parse_url(r.url);
    ASSERT_TRUE(parts) << r.url;
    EXPECT_EQ(parts->path, r.path) << r.url;
    EXPECT_EQ(parts->query, r.query) << r.url;
  }
  for (const char* url : {"", "/__splash/", "127.0.0.1:7860/", "http://127.0.0.1:99999/", "http://[::1/",
                          "http://127.0.0.1:78a0/", "1http://x/"}) {
    auto parts = platform::parse_url(url);
    ASSERT_FALSE(parts) << url;
    EXPECT_FALSE(parts.error().empty()) << url;
  }
}

}  // namespace
