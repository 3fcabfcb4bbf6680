#pragma once
// Child processes: tool runs that are waited for, detached starts, and owned
// children such as the engine server. Children are always started from the
// environment record (environment.h), never from the raw process environment.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/result.h"

namespace platform {

using Pid = std::uint32_t;

enum class Stdio { Null, Inherit, Pipe };

struct Command {
  std::string program;            // a path, or a bare name looked up on the record's PATH
  std::vector<std::string> args;  // without the program itself
  env::Vars env;                  // added to the environment record for this child only
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
  bool new_process_group = false;  // keeps a terminal's ctrl-c away from the child
  // The child is killed when the launcher ends, however it ends (a kill, a
  // crash). Off only for what is handed to the system, such as a browser.
  bool ends_with_launcher = true;
};

// How a child ended: an exit code, or the signal that killed it.
struct ExitStatus {
  int code = -1;    // valid when signal == 0
  int signal = 0;
  bool timed_out = false;  // ended at its run's time limit (ToolRuns::run)
  bool success() const { return signal == 0 && code == 0 && !timed_out; }
};

// Owner of one started child. Move-only; dropping it neither kills nor reaps
// the child. pid() is 0 once the owner is empty.
class Process {
 public:
  Process() = default;
  explicit Process(Pid pid) : pid_(pid) {}
  Process(Process&& o) noexcept : pid_(o.pid_), reaped_(o.reaped_) { o.pid_ = 0; }
  Process& operator=(Process&& o) noexcept {
    pid_ = o.pid_;
    reaped_ = o.reaped_;
    o.pid_ = 0;
    return *this;
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  Pid pid() const { return pid_; }
  // Forced kill (SIGKILL) of this one process; an error text when it fails,
  // and, without signalling, once the child was reaped (its pid may be reused).
  Failure kill();
  // Blocks until the child has ended and reaps it; an error text when it was
  // reaped before.
  Result<ExitStatus> wait();
  // Reaps the child if it has ended and gives how it ended; nothing while it
  // runs, or once it was reaped before.
  std::optional<ExitStatus> try_wait();

 private:
  Pid pid_ = 0;
  bool reaped_ = false;
};

// Starts `cmd`. A program that cannot be executed is a start error, not an
// exit code of 127. The child starts with default signal handlers, an empty
// signal mask and only its three standard streams; a Process holds no pipes,
// so streams asked for as Pipe get the null device here.
Result<Process> spawn(const Command& cmd);

// Starts `cmd` and waits for it.
Result<ExitStatus> run(const Command& cmd);

struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
};
// Starts `cmd` with standard output and error captured, and waits for it.
Result<Captured> run_captured(Command cmd);

// Starts `cmd` and does not wait; the child is reaped in the background and
// does not end with the launcher.
Failure spawn_detached(const Command& cmd);

// Tool runs (extractors, version tests) that one thread starts and waits for
// while another may have to end them. A run stays recorded, and its child
// unreaped, until its wait is over, so the pid that end_all signals is
// always still the run's own.
class ToolRuns {
 public:
  ToolRuns() = default;
  ToolRuns(const ToolRuns&) = delete;
  ToolRuns& operator=(const ToolRuns&) = delete;

  // Starts `cmd` in a process group of its own and waits for it; an error
  // text when it cannot start, or when end_all has been called. A run still
  // going after `limit` is ended with its group and descendants and comes
  // back timed out.
  Result<ExitStatus> run(Command cmd, std::optional<std::chrono::milliseconds> limit = std::nullopt);

  struct Ended {
    std::string program;
    Pid pid = 0;
  };
  // Ends every run in progress with its process group and descendants, and
  // refuses every later start. Gives the runs it ended.
  std::vector<Ended> end_all();

  // True once no run is in progress; false when `limit` passes first.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::vector<Ended> running_;
};

}  // namespace platform
