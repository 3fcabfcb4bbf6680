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

}  // namespace platform
