#pragma once
// Readings of /proc shared by the process-tree and listener code.
#include <functional>
#include <optional>

#include "platform/process.h"

namespace platform::posix {

// Calls `fn` with the pid of every numeric entry of /proc; false when /proc
// cannot be read.
bool for_each_pid(const std::function<void(Pid)>& fn);

struct ProcStat {
  char state = '?';
  Pid ppid = 0;
};
// The state and parent of `pid` from /proc/PID/stat; nothing when it is gone.
std::optional<ProcStat> read_stat(Pid pid);

}  // namespace platform::posix
