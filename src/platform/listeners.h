#pragma once
// Processes that listen on a local TCP port.
#include <cstdint>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace platform {

// Owners of the TCP sockets in the listening state on `port` (any local
// address, IPv4 or IPv6), each once, in ascending order. An error text when
// the system's socket table cannot be read at all.
Result<std::vector<Pid>> listeners_on_port(std::uint16_t port);

}  // namespace platform
