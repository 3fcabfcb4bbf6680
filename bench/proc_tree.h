#pragma once
// What the bench tools read from /proc about a process tree, and how they end
// one. The tools make themselves child subreapers, so a process whose parent
// dies stays in the tree (as the tool's child) instead of going to init.
#include <sys/types.h>

#include <map>
#include <set>
#include <string>

namespace bench {

struct ProcInfo {
  pid_t ppid = 0;
  char state = '?';
  std::string comm;
};

// Every process on the machine.
std::map<pid_t, ProcInfo> process_table();

// `root` and all its descendants that still exist (zombies included).
std::set<pid_t> tree(pid_t root);
std::set<pid_t> tree(pid_t root, const std::map<pid_t, ProcInfo>& table);

// No /proc entry, or a zombie.
bool gone(pid_t pid);

long status_kb(pid_t pid, const char* key);  // a field of /proc/PID/status, in kB
long pss_kb(pid_t pid);                      // Pss of /proc/PID/smaps_rollup, in kB

// CPU time of a process in nanoseconds: the sum of its threads' run time
// from schedstat (ns precision); utime+stime from stat where schedstat is
// missing.
long long cpu_ns(pid_t pid);

// The children of this process: becomes a subreaper first, so grandchildren
// whose parent dies come back here.
void become_subreaper();

// SIGTERM to `root`, up to `grace_ms` for it to end, then SIGKILL to every
// process left in its tree and to every other child of this process, and
// reaps them all. Returns once no child of this process is left.
void stop_tree(pid_t root, int grace_ms);

// Whether a listening socket on 127.0.0.1:port can be made now. With `reuse`
// the socket sets SO_REUSEADDR first, as servers do (the stand-in backend and
// engine among them): connections of a stopped server left in TIME_WAIT then
// do not count, a listener still does. Without it, as the launcher checks.
bool can_bind_loopback(int port, bool reuse);

// Whether a TCP socket listens on `port` (any local address, IPv4 or IPv6),
// from /proc/net/tcp and tcp6; true when neither table can be read.
bool someone_listens(int port);

}  // namespace bench
