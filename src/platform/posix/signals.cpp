/*
 * Restores the default handling of SIGCHLD and clears the signal mask of the calling thread.
 */
#include "platform/signals.h"

#include <signal.h>

namespace platform {

void reset_inherited_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGCHLD, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace platform
