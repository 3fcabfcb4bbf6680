/*
 * Opens a URL by running xdg-open detached from the launcher.
 */
#include "platform/open_url.h"

#include "platform/process.h"

namespace platform {

Failure open_url(const std::string& url) {
  Command cmd;
  cmd.program = "xdg-open";
  cmd.args = {url};
  return spawn_detached(cmd);
}

}  // namespace platform
