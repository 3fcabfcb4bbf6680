// The engine download under the user's proxy settings: a proxy is set, and
// the stand-in release site listens on 127.0.0.2, an address this machine
// answers but which is not one of the loopback names the client always
// keeps off proxies. The user's no_proxy decides.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "engine/download.h"
#include "engine_test_support.h"
#include "fakes/test_app.h"

namespace fs = std::filesystem;

namespace {

// A proxy that turns every request away and counts them.
struct RefusingProxy {
  httplib::Server svr;
  std::thread thread;
  int port = 0;
  std::atomic<int> requests{0};
  RefusingProxy() {
    svr.set_pre_routing_handler([this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = 502;
      return httplib::Server::HandlerResponse::Handled;
    });
    port = svr.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::yield();
  }
  ~RefusingProxy() {
    svr.stop();
    thread.join();
  }
};

TEST(DownloadProxy, TheUsersNoProxyListStands) {
  test::Started site(test::release_server(), {"0", "normal", "127.0.0.2"});
  ASSERT_FALSE(site.first_line.empty()) << "the release site cannot listen on 127.0.0.2";
  const std::string url = "http://127.0.0.2:" + site.first_line + test::kReleasePath + "ollama-linux-amd64.tar.zst";
  RefusingProxy proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port);

  struct Case {
    std::optional<std::string> no_proxy, NO_PROXY;
    bool direct;
  };
  const Case cases[] = {
      {"127.0.0.2", std::nullopt, true},
      {std::nullopt, "127.0.0.2", true},
      {"example.org, 127.0.0.2", std::nullopt, true},
      // Set to nothing is unset, so NO_PROXY is read; blanks split the list.
      {"", "127.0.0.2", true},
      {"example.org 127.0.0.2", std::nullopt, true},
      {"", "", false},
      {"*", std::nullopt, true},
      {std::nullopt, std::nullopt, false},
      {"example.org", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.no_proxy.value_or("-") + " / " + c.NO_PROXY.value_or("-"));
    test::ProcessEnv env({{"http_proxy", proxy_url}, {"no_proxy", c.no_proxy}, {"NO_PROXY", c.NO_PROXY}});
    fake::TestApp t;
    const std::string dir = t.data_dir + "/ollama/download";
    fs::create_directories(dir);
    const int before = proxy.requests.load();
    auto err = engine::download_engine_archive(t.app, url, dir + "/ollama-linux-amd64.tar.zst");
    if (c.direct) {
      EXPECT_FALSE(err) << *err;
      EXPECT_EQ(proxy.requests.load(), before);
      EXPECT_TRUE(test::read_text(dir + "/ollama-linux-amd64.tar.zst") == test::read_text(test::release_archive()))
          << "the archive is not the release site's";
    } else {
      EXPECT_TRUE(err) << "the download went past the user's proxy";
      EXPECT_GT(proxy.requests.load(), before);
    }
  }
}

}  // namespace
