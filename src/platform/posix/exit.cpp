/*
 * Calls write and _exit directly, bypassing stdio buffers, atexit handlers and destructors.
 */
#include "platform/exit.h"

#include <unistd.h>

namespace platform {

void exit_at_once(std::string_view text, int code) {
  ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
  ::_exit(code);
}

}  // namespace platform
