#pragma once
// The POSIX start of a child shared by process.cpp and sidecar.cpp.
#include <optional>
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
// new process group when asked, killed when the launcher ends unless told
// otherwise. An exec that fails is a start error.
Result<Child> start_child(const Command& cmd);

// What the child does between its creation and its exec. Everything is
// prepared by the caller: the child may make async-signal-safe calls only.
struct ExecPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  Stdio modes[3] = {Stdio::Null, Stdio::Null, Stdio::Null};
  int pipe_ends[3] = {-1, -1, -1};  // the child's ends, above 2, for Stdio::Pipe
  bool new_process_group = false;
  bool ends_with_launcher = true;
  int keeper = -1;  // the keeper's connection, when the child's group is to be registered
};
// Creates the child and runs `plan` in it; its pid, or the errno of the
// failed creation or exec (the child is then reaped).
Result<Pid> launch(const ExecPlan& plan);

// Blocks until `pid` has ended, ends what is left of the group it led
// (end_group_leftovers), has the keeper forget that group, and reaps it.
// When the wait does not return that child, its group is only forgotten.
Result<ExitStatus> wait_pid(Pid pid);
// Blocks until `pid` has ended and leaves it unreaped, so its pid stays ours;
// nothing when the wait failed, and then the pid may be anyone's.
std::optional<ExitStatus> wait_end_unreaped(Pid pid);
ExitStatus exit_status_from_wait(int wait_status);

// The keeper's side of a child (keeper.h): its connection (-1 without a
// keeper); the registration of the calling process's own group, which a
// child makes before its exec (async-signal-safe); and forgetting a group
// whose leader is about to be reaped, after which its number may pass to
// another program.
int keeper_connection();
void keeper_register_self(int keeper);
void keeper_forget(Pid group);
// Asks nothing of the keeper; a keeper that is gone is reported, once, as
// every failed send to it is.
void keeper_check();

// The groups of children that end with the launcher (child_groups.cpp):
// recorded when such a child has started; marked when the launcher itself
// ends one (no report then); and, for a leader that has ended and is not
// yet reaped, every live member left in its group killed, with one line
// for the log that names the leader and what was ended unless the launcher
// was stopping it. Forgotten then; nothing for a group never recorded.
// A leader whose wait failed is forgotten with nothing signalled.
void group_started(Pid leader, const std::string& program);
void group_stopping(Pid leader);
void end_group_leftovers(Pid leader);
void group_forget(Pid leader);

std::string errno_text(int err);
void close_fd(int& fd);

}  // namespace platform::posix
