#pragma once
// Readings of /proc shared by the process-tree and listener code.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace platform::posix {

// Calls `fn` with the pid of every numeric entry of /proc; false when /proc
// cannot be read.
bool for_each_pid(const std::function<void(Pid)>& fn);

struct ProcStat {
  std::string name;  // the command name, as the kernel keeps it (15 bytes at most)
  char state = '?';
  Pid ppid = 0;
  Pid pgrp = 0;
};
// The name, state, parent and process group of `pid` from /proc/PID/stat;
// nothing when it is gone.
std::optional<ProcStat> read_stat(Pid pid);

inline constexpr std::string_view kTcpListen = "0A";

// Calls `fn` with the local port, the state (two hex digits, as the kernel
// writes it) and the inode of every socket in /proc/net/tcp and
// /proc/net/tcp6; false when neither table can be read.
bool for_each_tcp_socket(const std::function<void(std::uint16_t, std::string_view, unsigned long)>& fn);

}  // namespace platform::posix
