#include "platform/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "unit/platform/proc_helpers.h"

namespace {

// A socket of the test's own on 127.0.0.1:port, listening or only bound.
int hold(std::uint16_t port, bool listening) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && ::listen(fd, 4) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(Ports, BindAndConnectTests) {
  auto port = platform::system_assigned_port();
  ASSERT_TRUE(port.ok()) << port.error();
  ASSERT_NE(*port, 0);
  // The test socket was closed: the port is free again, at once.
  EXPECT_TRUE(platform::can_bind_loopback(*port));
  EXPECT_TRUE(platform::can_bind_loopback(*port)) << "the bind test left a socket open";
  EXPECT_FALSE(platform::can_connect_loopback(*port));

  int listening = hold(*port, true);
  ASSERT_GE(listening, 0);
  EXPECT_FALSE(platform::can_bind_loopback(*port));
  EXPECT_TRUE(platform::can_connect_loopback(*port));
  ::close(listening);

  // Bound without listening: nobody answers, and the port is still taken.
  int bound = hold(*port, false);
  ASSERT_GE(bound, 0);
  EXPECT_FALSE(platform::can_connect_loopback(*port));
  EXPECT_FALSE(platform::can_bind_loopback(*port));
  ::close(bound);
  EXPECT_TRUE(platform::can_bind_loopback(*port));
}

// A stopped server whose closed connections linger in TIME_WAIT has released
// its port: a restarted backend may bind it again at once, whichever socket
// option the server listened with.
TEST(Ports, LingeringClosedConnectionsDoNotHoldThePort) {
  struct Case {
    const char* name;
    int option;  // 0: none
  };
  for (Case c : {Case{"SO_REUSEADDR", SO_REUSEADDR}, Case{"SO_REUSEPORT", SO_REUSEPORT}, Case{"no option", 0}}) {
    SCOPED_TRACE(c.name);
    auto port = platform::system_assigned_port();
    ASSERT_TRUE(port.ok()) << port.error();
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (c.option != 0) ::setsockopt(server, SOL_SOCKET, c.option, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(*port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int accepted = ::accept(server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // Still listening, with a connection open: taken.
    EXPECT_FALSE(platform::can_bind_loopback(*port));
    // The server closes first, as an HTTP server does: its side of the
    // connection, on the port, goes to TIME_WAIT.
    ::close(accepted);
    ::close(server);
    char buf;
    EXPECT_EQ(::read(client, &buf, 1), 0);
    ::close(client);
    EXPECT_FALSE(platform::can_connect_loopback(*port));
    EXPECT_TRUE(platform::can_bind_loopback(*port));
  }
}

TEST(Ports, TestsLeaveNoDescriptorOpen) {
  auto port = platform::system_assigned_port();
  ASSERT_TRUE(port.ok());
  const size_t before = test_proc::open_fds();
  for (int i = 0; i < 20; ++i) {
    platform::can_bind_loopback(*port);
    platform::can_connect_loopback(*port);
    (void)platform::system_assigned_port();
  }
  EXPECT_EQ(test_proc::open_fds(), before);
}

}  // namespace
