#pragma once
// Ending the process at once, from any thread.
#include <string_view>

namespace platform {

// Writes `text` to standard error in one plain write (no locks, no buffers
// that another thread might hold) and ends the process with `code`. Nothing
// is cleaned up: no exit handlers, no destructors, children keep running.
[[noreturn]] void exit_at_once(std::string_view text, int code);

}  // namespace platform
