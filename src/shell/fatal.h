#pragma once
// The end of the process on an error it cannot go on from: the message goes
// to standard error and the process ends at once, on whatever thread. Nothing
// is cleaned up, so children keep running.
#include <string_view>

namespace shell {

[[noreturn]] void fatal(std::string_view message);

}  // namespace shell
