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
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_case.h"

namespace e2e {
namespace {

class E2eProxy : public LauncherCase {};

bool read_n(int fd, unsigned char* buf, size_t n) {
  for (size_t got = 0; got < n;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// A TCP listener at `address` on this machine, port chosen by the system,
// that hands each connection to `handle` on a thread of its own, one at a
// time.
class Listener {
 public:
  Listener(const char* address, std::function<void(int)> handle) : handle_(std::move(handle)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Listener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      handle_(c);
      ::close(c);
    }
  }

  std::function<void(int)> handle_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What a listener was asked, in order, under a lock.
class Record {
 public:
  void add(std::string what) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(what));
  }
  std::vector<std::string> items() {
    std::lock_guard lock(mu_);
    return items_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> items_;
};

// A SOCKS5 proxy on this machine that records the address each connection
// asks for ("name:port" or "a.b.c.d:port", and whether it came as a name)
// and answers every request through it with 404 itself, reaching nothing.
class Socks5Proxy {
 public:
  std::uint16_t port() const { return listener_.port(); }
  std::vector<std::string> asked() { return asked_.items(); }

 private:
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
    asked_.add(address + ":" + std::to_string(port[0] << 8 | port[1]));
    const unsigned char granted[] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    if (::write(c, granted, sizeof granted) != sizeof granted) return;
    // Whatever the request, the answer comes from here.
    (void)::read(c, buf, sizeof buf);
    const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::write(c, answer.data(), answer.size());
  }

  Record asked_;
  Listener listener_{"127.0.0.1", [this](int c) { handle(c); }};
};

// An HTTP proxy on this machine that records the request line of each
// request ("GET http://host/path HTTP/1.1", "CONNECT host:443 HTTP/1.1") and
// answers 502 itself, reaching nothing.
class RecordingProxy {
 public:
  std::uint16_t port() const { return listener_.port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  std::vector<std::string> lines() { return lines_.items(); }

 private:
  void handle(int c) {
    std::string head;
    unsigned char ch;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384 && read_n(c, &ch, 1))
      head += static_cast<char>(ch);
    lines_.add(head.substr(0, head.find("\r\n")));
    const std::string answer = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::write(c, answer.data(), answer.size());
  }

  Record lines_;
  Listener listener_{"127.0.0.1", [this](int c) { handle(c); }};
};

// A host outside this machine, as far as the launcher can tell: it is at
// 127.0.0.2, which no list keeps direct. It counts the connections that reach
// it (TLS or not) and answers none of them.
class OutsideHost {
 public:
  std::uint16_t port() const { return listener_.port(); }
  std::vector<std::string> reached() { return reached_.items(); }

 private:
  Record reached_;
  Listener listener_{"127.0.0.2", [this](int) { reached_.add("connection"); }};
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
      {"a dead proxy and no list of the user's", proxy.env(), "127.0.0.1,localhost,::1,[::1]", "127.0.0.1,localhost,::1,[::1]"},
      {"a dead proxy and the user's list", with_users_list, "corp.example,lan.example,127.0.0.1,localhost,::1,[::1]",
       "corp.example,lan.example,127.0.0.1,localhost,::1,[::1]"},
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
    auto loopback = run->wait_log_prefix("loopback_check: ", 30s);
    ASSERT_TRUE(loopback) << testing::PrintToString(run->log());
    if (loopback->find("no IPv6 loopback") == std::string::npos) {
      EXPECT_EQ(*loopback, "loopback_check: 200");
    }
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

// The backend's pages load directly whatever the proxy variables say, and
// what comes from outside goes through the proxy the user named, or, where
// that setting cannot be used, nowhere. The system's lookup, which the web
// view was left to when libcurl read no proxy, sent 127.0.0.1 to the proxy.
TEST_F(E2eProxy, TheBackendsPagesLoadDirectlyWhateverTheProxyVariablesSay) {
  start_engine({{"STANDIN_OLLAMA_PRELOAD", expected_model()}});
  RecordingProxy proxy;
  OutsideHost outside;
  ASSERT_TRUE(proxy.port() && outside.port()) << "no proxy or outside stand-in";
  const std::string port = std::to_string(proxy.port());
  const std::string http_picture = "http://127.0.0.2:" + std::to_string(outside.port()) + "/outside.png";
  const std::string https_picture = "https://127.0.0.2:" + std::to_string(outside.port()) + "/outside.png";
  // The other variables are unset, not empty: the system's lookup counts an
  // empty one as set.
  Env unset;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    unset.emplace_back(name, hosttest::kUnset);

  struct Case {
    const char* what;
    Env env;
    std::string picture;
    bool through_proxy;        // the picture is asked of the proxy
    std::string warning;       // the log line, "" for none
    std::string secret;        // what the log must not hold
  };
  const Case cases[] = {
      {"HTTP_PROXY alone", {{"HTTP_PROXY", proxy.url()}}, http_picture, true, "", ""},
      {"an unusable all_proxy beside a good http_proxy",
       {{"all_proxy", "http://alice:p#ss@127.0.0.1:" + port}, {"http_proxy", proxy.url()}}, https_picture, false,
       "WARN: proxy de all_proxy inutilizable (puerto no valido): 'http://user:***@127.0.0.1:" + port +
           "'; la ventana no carga direcciones de fuera sin proxy propio de su esquema",
       "p#ss"},
      {"an unusable http_proxy", {{"http_proxy", "http://alice:p ss@127.0.0.1:" + port}}, http_picture, false,
       "WARN: proxy de http_proxy inutilizable (lleva un blanco o un caracter de control): "
       "'http://user:***@127.0.0.1:" + port + "'; la ventana no carga direcciones http de fuera",
       "p ss"},
      {"a good setting", {{"http_proxy", "http://alice:secret@127.0.0.1:" + port}, {"https_proxy", proxy.url()}},
       http_picture, true, "", "secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t asked_before = proxy.lines().size();
    // The child sets its entries in order: a case's own come after.
    make_run().env = unset;
    run->env.insert(run->env.end(), c.env.begin(), c.env.end());
    run->env.emplace_back("STANDIN_ROOT_IMAGE", c.picture);
    run->start();
    Display x;
    const unsigned long w = main_window(x);
    ASSERT_NE(w, 0u);
    const auto g = x.geometry(w);
    ASSERT_TRUE(g);
    EXPECT_TRUE(wait_colour(x, g->x + 20, g->y + g->height - 40, kEditorSideBar, 60s))
        << "the editor never opened; log: " << testing::PrintToString(run->log());
    EXPECT_TRUE(run->wait_log_prefix("standin backend: picture ", 30s)) << testing::PrintToString(run->log());

    std::vector<std::string> asked = proxy.lines();
    asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(asked_before));
    for (const std::string& line : asked) EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
    if (c.through_proxy) {
      EXPECT_EQ(asked, std::vector<std::string>{"GET " + c.picture + " HTTP/1.1"});
    } else {
      EXPECT_EQ(asked, std::vector<std::string>{});
    }
    EXPECT_EQ(outside.reached(), std::vector<std::string>{}) << "a load from outside went direct";
    const auto log = run->log();
    const bool warned = std::any_of(log.begin(), log.end(), [](const std::string& l) {
      return l.rfind("WARN: proxy de ", 0) == 0;
    });
    if (c.warning.empty()) {
      EXPECT_FALSE(warned) << testing::PrintToString(log);
    } else {
      EXPECT_TRUE(run->logged(c.warning)) << testing::PrintToString(log);
    }
    if (!c.secret.empty()) {
      EXPECT_EQ(hosttest::read_file(run->log_path()).find(c.secret), std::string::npos);
    }
    x.request_close(w);
    expect_clean_stop("RunEvent::WindowEvent CloseRequested");
  }
}

}  // namespace
}  // namespace e2e
