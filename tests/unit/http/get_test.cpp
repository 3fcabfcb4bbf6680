#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "http/http.h"
#include "local_server.h"

namespace {

using namespace std::chrono_literals;

// SetUp registers every route before start(), as LocalServer requires, and each test gets a fresh
// server on a new port.
class GetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.svr.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    server.svr.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.svr.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    server.svr.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
    });
    server.svr.Get("/start", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/middle");
    });
    server.svr.Get("/middle", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/missing");
    });
    server.svr.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/ok");
    });
    server.svr.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/loop");
    });
    server.svr.Get("/ten", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(10, 'x'), "text/plain");
    });
    server.svr.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
    server.start();
  }
  test::LocalServer server;
};

// Reads the process's memory map, so this works only on Linux; true once any mapped file path
// contains /libcurl.so.
bool libcurl_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/libcurl.so") != std::string::npos) return true;
  }
  return false;
}

// Nothing of libcurl is loaded before main: the launcher's start does not
// pay for it. The first request opens it.
TEST_F(GetTest, LibcurlIsOpenedByTheFirstRequest) {
  // All tests share one process, so once any test has made a request the library is already mapped
  // and this check would prove nothing.
  if (libcurl_mapped()) GTEST_SKIP() << "an earlier test in this process made a request";
  auto ok = http::get(server.url("/ok"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(libcurl_mapped());
}

TEST_F(GetTest, AnswersBelow400CarryStatusAndBody) {
  auto ok = http::get(server.url("/ok"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, std::optional<std::string>("hello"));

  auto empty = http::get(server.url("/empty"));
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->status, 204);
  // An empty 204 body is an empty string, not a missing one.
  EXPECT_EQ(empty->body, std::optional<std::string>(""));

  auto hop = http::get(server.url("/hop"));
  ASSERT_TRUE(hop.ok()) << hop.error();
  EXPECT_EQ(hop->status, 200);
  EXPECT_EQ(hop->body, std::optional<std::string>("hello"));
}

TEST_F(GetTest, StatusOf400OrMoreIsAnErrorNamingTheAddress) {
  auto missing = http::get(server.url("/missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), server.url("/missing") + ": status code 404");

  auto broken = http::get(server.url("/broken"));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), server.url("/broken") + ": status code 503");

  // /start goes through /middle to /missing; the error names the final address and the first one,
  // not /middle.
  auto redirected = http::get(server.url("/start"));
  ASSERT_FALSE(redirected.ok());
  EXPECT_EQ(redirected.error(),
            server.url("/missing") + ": status code 404 (redirected from " + server.url("/start") + ")");
}

TEST_F(GetTest, RedirectLoopEndsInAnError) {
  auto loop = http::get(server.url("/loop"));
  // The test only needs the loop to end in an error rather than hang.
  EXPECT_FALSE(loop.ok());
}

TEST_F(GetTest, BodyBeyondMaxBodyIsNothingButStatusStays) {
  http::GetOptions at_limit;
  // max_body is inclusive: a 10-byte body fits a limit of 10, while with 9 the body becomes
  // nullopt yet the call is still ok with status 200.
  at_limit.max_body = 10;
  auto fits = http::get(server.url("/ten"), at_limit);
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ(fits->body, std::optional<std::string>(std::string(10, 'x')));

  http::GetOptions small;
  small.max_body = 9;
  auto over = http::get(server.url("/ten"), small);
  ASSERT_TRUE(over.ok()) << over.error();
  EXPECT_EQ(over->status, 200);
  EXPECT_FALSE(over->body.has_value());
}

TEST_F(GetTest, StatusOnlyWhenBodyIsNotRead) {
  http::GetOptions options;
  options.read_body = false;
  auto r = http::get(server.url("/ok"), options);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->body.has_value());
}

TEST_F(GetTest, TotalLimitCutsASlowAnswer) {
  http::GetOptions options;
  // /slow answers after 1500ms, so a 300ms total limit fails, while the default limit must be
  // longer than that for the second call to succeed.
  options.total_timeout = 300ms;
  EXPECT_FALSE(http::get(server.url("/slow"), options).ok());
  // Without a limit the same answer arrives.
  auto patient = http::get(server.url("/slow"));
  ASSERT_TRUE(patient.ok()) << patient.error();
  EXPECT_EQ(patient->body, std::optional<std::string>("late"));
}

TEST_F(GetTest, RefusedConnectionIsAnError) {
  // Nothing listens on this port, so the connection is refused and the error text must not be
  // empty.
  const int port = test::free_port();
  auto r = http::get("http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

TEST_F(GetTest, LoopbackIgnoresAProxyFromTheEnvironment) {
  // libcurl reads its proxy from the process environment itself, so the
  // test has to set the real variable; nothing else runs meanwhile. The
  // user's own no-proxy list does not name this machine.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("no_proxy", "example.org", 1);
  // The proxy points at port 9 rather than the server, so a request routed through it would not
  // get the answer; both the numeric address and the name localhost must bypass it.
  auto by_ip = http::get(server.url("/ok"));
  auto by_name = http::get("http://localhost:" + std::to_string(server.port) + "/ok");
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("no_proxy");
  // The variables are removed before any ASSERT, since a failed ASSERT returns from the test and
  // would leave the proxy set for later tests.
  ASSERT_TRUE(by_ip.ok()) << by_ip.error();
  EXPECT_EQ(by_ip->status, 200);
  ASSERT_TRUE(by_name.ok()) << by_name.error();
  EXPECT_EQ(by_name->status, 200);
}

// Eight threads each make ten requests, so all 80 must return "hello"; the counter is atomic
// because every thread increments it.
TEST_F(GetTest, ManyThreadsAtOnce) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        auto r = http::get(server.url("/ok"));
        if (r.ok() && r->body == std::optional<std::string>("hello")) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
}

}  // namespace
