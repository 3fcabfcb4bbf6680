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
  };
  for (const auto& c : cases) {
    auto parts = platform::parse_url(c.url);
    ASSERT_TRUE(parts) << c.url << ": " << parts.error();
    EXPECT_EQ(parts->scheme, c.scheme) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
  }
  for (const char* url : {"", "/__splash/", "127.0.0.1:7860/", "http://127.0.0.1:99999/", "http://[::1/"}) {
    auto parts = platform::parse_url(url);
    ASSERT_FALSE(parts) << url;
    EXPECT_FALSE(parts.error().empty()) << url;
  }
}

}  // namespace
