#pragma once
// Reader of the output of Windows' `netstat -ano -p tcp`, for the Windows form
// of listeners_on_port.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace platform {

// Owners of the sockets listening on `port`, each once, in ascending order.
// A line counts when it has at least 5 tokens (split at Unicode white space),
// one of them exactly "LISTENING", a second token whose text after its last
// ':' is the port, and a last token that reads as a non-zero u32 pid with an
// optional '+'. Invalid UTF-8 in `output` is read as U+FFFD.
std::vector<Pid> netstat_listeners(std::string_view output, std::uint16_t port);

}  // namespace platform
