#pragma once
// The POSIX start of a child shared by process.cpp and sidecar.cpp.
#include <string>

#include "platform/process.h"

namespace platform::posix {

// A started child with the parent's ends of the streams that were asked for
// as pipes (-1 otherwise). All of them are close-on-exec.
struct Child {
  Pid pid = 0;
  int in = -1;   // write end of the child's standard input
  int out = -1;  // read end of its standard output
  int err = -1;  // read end of its standard error
};

// Starts `cmd` from the environment record: signal handlers reset to their
// defaults and an empty signal mask in the child, only fds 0-2 inherited, a
// new process group when asked. An exec that fails is a start error.
Result<Child> start_child(const Command& cmd);

// Blocks until `pid` has ended and reaps it.
Result<ExitStatus> wait_pid(Pid pid);
ExitStatus exit_status_from_wait(int wait_status);

std::string errno_text(int err);
void close_fd(int& fd);

}  // namespace platform::posix
