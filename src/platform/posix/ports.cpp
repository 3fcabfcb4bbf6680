#include "platform/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/proc_table.h"

namespace platform {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A listening socket on 127.0.0.1:`port`; -1 on failure, with errno set.
int listen_on(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Linux refuses a plain bind while closed connections of a stopped server
  // linger in TIME_WAIT for a minute; Windows does not. SO_REUSEADDR gives
  // the Windows answer (still refused while anything listens), so a restart
  // keeps its port and a stopped backend's port counts as released.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// The sockets on `port` are all connections, none listening. A server that
// listened with SO_REUSEPORT alone leaves connections that refuse even an
// SO_REUSEADDR bind until their TIME_WAIT ends.
bool only_connections_on(std::uint16_t port) {
  bool connection = false, listener = false;
  bool read = posix::for_each_tcp_socket([&](std::uint16_t local, std::string_view state, unsigned long) {
    if (local != port) return;
    (state == posix::kTcpListen ? listener : connection) = true;
  });
  return read && connection && !listener;
}

}  // namespace

bool can_bind_loopback(std::uint16_t port) {
  int fd = listen_on(port);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // A refusal with nothing to show for it (a socket bound but not
  // listening) keeps the port taken.
  return errno == EADDRINUSE && port != 0 && only_connections_on(port);
}

Result<std::uint16_t> system_assigned_port() {
  int fd = listen_on(0);
  if (fd < 0) return error(std::string("bind 127.0.0.1:0: ") + std::strerror(errno));
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int rc = ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int err = errno;
  ::close(fd);
  if (rc != 0) return error(std::string("getsockname: ") + std::strerror(err));
  return static_cast<std::uint16_t>(ntohs(a.sin_port));
}

bool can_connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a = loopback(port);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!connected && errno == EINTR) {
    // An interrupted connect goes on in the background; wait for its end.
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    int err = 0;
    socklen_t len = sizeof err;
    connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(fd);
  return connected;
}

Result<RefusingPort> RefusingPort::hold() {
  // No socket option: with one, another socket could bind the port beside
  // this one and listen.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    const int err = errno;
    ::close(fd);
    return error(std::string("bind 127.0.0.1:0: ") + std::strerror(err));
  }
  return RefusingPort(fd, static_cast<std::uint16_t>(ntohs(a.sin_port)));
}

RefusingPort& RefusingPort::operator=(RefusingPort&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    port_ = o.port_;
    o.fd_ = -1;
  }
  return *this;
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
