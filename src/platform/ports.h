#pragma once
// Bind and connect tests on 127.0.0.1. Every test socket is closed before the
// call returns.
#include <cstdint>

#include "platform/result.h"

namespace platform {

// A TCP socket can be bound to 127.0.0.1:`port` and put into the listening
// state: false while anything listens there, true once only closed
// connections of an earlier server linger on it.
bool can_bind_loopback(std::uint16_t port);

// The port that the system assigns to a socket bound to 127.0.0.1 with port 0
// and listening; an error text when the bind or the reading of its address fails.
Result<std::uint16_t> system_assigned_port();

// A plain blocking connect to 127.0.0.1:`port`, with the system's default
// behaviour and no time-out of its own, succeeds.
bool can_connect_loopback(std::uint16_t port);

// A port of 127.0.0.1 held by a socket that is bound and never listens: a
// connection to it is refused at once, and no other socket can listen there
// while it is held. Move-only; dropping it gives the port up.
class RefusingPort {
 public:
  // A port that the system assigns; an error text when the bind fails.
  static Result<RefusingPort> hold();

  RefusingPort(RefusingPort&& o) noexcept : fd_(o.fd_), port_(o.port_) { o.fd_ = -1; }
  RefusingPort& operator=(RefusingPort&& o) noexcept;
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort();

  std::uint16_t port() const { return port_; }

 private:
  RefusingPort(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace platform
