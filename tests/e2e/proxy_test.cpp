// The launcher's children behind a proxy. The backend is a Python program
// whose HTTP clients take the proxy variables from its environment; with a
// proxy set it must still reach the engine on 127.0.0.1 directly, since no
// proxy can reach this machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_case.h"

namespace e2e {
namespace {

class E2eProxy : public LauncherCase {};

// A SOCKS5 proxy on this machine that records the address each connection
// asks for ("name:port" or "a.b.c.d:port", and whether it came as a name)
// and answers every request through it with 404 itself, reaching nothing.
class Socks5Proxy {
 public:
  Socks5Proxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Socks5Proxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  static bool read_n(int fd, unsigned char* buf, size_t n) {
    for (size_t got = 0; got < n;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      const ssize_t r = ::read(fd, buf + got, n - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      handle(c);
      ::close(c);
    }
  }
  void handle(int c) {
    unsigned char buf[512];
    // Greeting: version, methods; no authentication is chosen.
    if (!read_n(c, buf, 2) || buf[0] != 5 || !read_n(c, buf + 2, buf[1])) return;
    const unsigned char choice[] = {5, 0};
    if (::write(c, choice, sizeof choice) != sizeof choice) return;
    // Request: version, CONNECT, reserved, address type, address, port.
    if (!read_n(c, buf, 4) || buf[1] != 1) return;
    std::string address;
    if (buf[3] == 3) {
      if (!read_n(c, buf + 4, 1) || !read_n(c, buf + 5, buf[4])) return;
      address = "name " + std::string(reinterpret_cast<char*>(buf + 5), buf[4]);
    } else if (buf[3] == 1) {
      if (!read_n(c, buf + 4, 4)) return;
      char text[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, buf + 4, text, sizeof text);
      address = std::string("address ") + text;
    } else {
      return;
    }
    unsigned char port[2];
    if (!read_n(c, port, 2)) return;
    {
      std::lock_guard lock(mu_);
      asked_.push_back(address + ":" + std::to_string(port[0] << 8 | port[1]));
    }
    const unsigned char granted[] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    if (::write(c, granted, sizeof granted) != sizeof granted) return;
    // Whatever the request, the answer comes from here.
    (void)::read(c, buf, sizeof buf);
    const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::write(c, answer.data(), answer.size());
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> asked_;
  std::thread thread_;
};

TEST_F(E2eProxy, TheBackendsPythonClientsReachTheEngineDirectly) {
  start_engine({{"STANDIN_OLLAMA_PRELOAD", expected_model()}});
  hosttest::DeadProxy proxy;
  Env with_users_list = proxy.env();
  for (auto& [name, value] : with_users_list)
    if (name == "no_proxy") value = "corp.example lan.example";
  Env without_proxy;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    without_proxy.emplace_back(name, "");
  without_proxy.emplace_back("no_proxy", "corp.example");
  without_proxy.emplace_back("NO_PROXY", "");

  struct Case {
    const char* what;
    Env env;
    std::string no_proxy, NO_PROXY;  // what the backend is given
  };
  const Case cases[] = {
      {"a dead proxy and no list of the user's", proxy.env(), "127.0.0.1,localhost,::1", "127.0.0.1,localhost,::1"},
      {"a dead proxy and the user's list", with_users_list, "corp.example,lan.example,127.0.0.1,localhost,::1",
       "corp.example,lan.example,127.0.0.1,localhost,::1"},
      // Without a proxy the environment is left as it was.
      {"no proxy", without_proxy, "corp.example", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_run().env = c.env;
    run->env.emplace_back("STANDIN_ENGINE_CHECK", TESSARYN_ENGINE_CHECK);
    run->start();
    auto checked = run->wait_log_prefix("engine_check: ", 60s);
    ASSERT_TRUE(checked) << testing::PrintToString(run->log());
    EXPECT_EQ(*checked, "engine_check: 200");
    EXPECT_EQ(run->backend_env("no_proxy"), c.no_proxy);
    EXPECT_EQ(run->backend_env("NO_PROXY"), c.NO_PROXY);
    // The launcher's own variables are the user's: only its children get the lists.
    run->child->signal(SIGTERM);
    expect_clean_stop("RunEvent::ExitRequested");
  }
}

// A socks5h proxy, which GLib has no name for, is given to the web view as
// GLib's socks5, which also leaves the name lookup to the proxy: the editor
// page's picture from outside this machine loads through it, while the
// backend's own pages on 127.0.0.1 stay direct.
TEST_F(E2eProxy, TheWebViewLoadsFromOutsideThroughASocks5hProxy) {
  start_engine({{"STANDIN_OLLAMA_PRELOAD", expected_model()}});
  Socks5Proxy socks;
  ASSERT_NE(socks.port(), 0) << "no SOCKS5 stand-in";
  // A name that no resolver knows: the proxy is asked for it by name, and
  // nothing here looks it up.
  make_run().env = {{"all_proxy", "socks5h://127.0.0.1:" + std::to_string(socks.port())},
                    {"STANDIN_ROOT_IMAGE", "http://tessaryn-outside.invalid/outside.png"}};
  run->start();
  wait_done();
  EXPECT_TRUE(eventually([&] { return !socks.asked().empty(); }, 60s))
      << "the web view never came to the proxy; log: " << testing::PrintToString(run->log());
  EXPECT_EQ(socks.asked(), std::vector<std::string>{"name tessaryn-outside.invalid:80"});
  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested");
}

}  // namespace
}  // namespace e2e
