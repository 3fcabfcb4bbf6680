/*
 * Appends a line feed and ends the process at once with status 1.
 */
#include "shell/fatal.h"

#include <string>

#include "platform/exit.h"

namespace shell {

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  platform::exit_at_once(line, 1);
}

}  // namespace shell
