#include "shell/fatal.h"

#include <unistd.h>

#include <string>

namespace shell {

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  // Plain write: no locks, no buffers that another thread might hold.
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  ::_exit(1);
}

}  // namespace shell
