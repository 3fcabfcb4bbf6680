#include "platform/listeners.h"

#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/ports.h"
#include "platform/process_tree.h"
#include "unit/platform/proc_helpers.h"

namespace {

TEST(Listeners, BackendAndTheWorkerThatInheritedItsSocket) {
  test_proc::TempDir dir;
  auto port = platform::system_assigned_port();
  ASSERT_TRUE(port.ok()) << port.error();
  const std::string pid_file = dir.path + "/pids";
  platform::Command c;
  c.program = STANDIN_BACKEND;
  // One process that is the server, with its worker.
  c.env = {{"PORT", std::to_string(*port)},
           {"STANDIN_BUNDLE", "0"},
           {"STANDIN_GRANDCHILD", "1"},
           {"STANDIN_GRANDCHILD_LIFETIME_S", "30"},
           {"STANDIN_PID_FILE", pid_file}};
  auto p = platform::spawn(c);
  ASSERT_TRUE(p.ok()) << p.error();
  long backend = 0, worker = 0;
  ASSERT_TRUE(test_proc::eventually([&] {
    std::ifstream in(pid_file);
    return static_cast<bool>(in >> backend >> worker);
  }));
  ASSERT_EQ(backend, static_cast<long>(p->pid()));

  auto found = platform::listeners_on_port(*port);
  ASSERT_TRUE(found.ok()) << found.error();
  // The expected list is in ascending pid order, whichever of the two was written first.
  std::vector<platform::Pid> expected{static_cast<platform::Pid>(std::min(backend, worker)),
                                      static_cast<platform::Pid>(std::max(backend, worker))};
  EXPECT_EQ(*found, expected);

  // The worker alone still holds the port after the backend has gone.
  ASSERT_FALSE(p->kill());
  ASSERT_TRUE(p->wait().ok());
  found = platform::listeners_on_port(*port);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, std::vector<platform::Pid>{static_cast<platform::Pid>(worker)});
  // The inherited socket still accepts connections, so the port stays taken though its first owner
  // is gone.
  EXPECT_TRUE(platform::can_connect_loopback(*port));

  platform::kill_process_tree(static_cast<platform::Pid>(worker));
  // Retried, since the port frees only once the killed worker has actually ended.
  EXPECT_TRUE(test_proc::eventually([&] {
    auto now = platform::listeners_on_port(*port);
    return now.ok() && now->empty();
  }));
}

TEST(Listeners, ABoundSocketThatDoesNotListenIsNoListener) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port is left zero by the value-initialization, so bind lets the system pick a free
  // loopback port, which getsockname then reads back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const auto port = ntohs(a.sin_port);
  auto found = platform::listeners_on_port(port);
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->empty());
  // After listen the test process itself becomes the only listener on that port.
  ASSERT_EQ(::listen(fd, 4), 0);
  found = platform::listeners_on_port(port);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, std::vector<platform::Pid>{static_cast<platform::Pid>(::getpid())});
  ::close(fd);
}

}  // namespace
