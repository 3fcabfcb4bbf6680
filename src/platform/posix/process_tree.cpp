#include "platform/process_tree.h"

#include <signal.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "platform/posix/proc_table.h"

namespace platform {

void kill_process_tree(Pid pid) {
  // kill(0, ...) would hit the launcher's own process group.
  if (pid == 0) return;
  std::multimap<Pid, Pid> children;
  posix::for_each_pid([&](Pid p) {
    if (auto st = posix::read_stat(p)) children.emplace(st->ppid, p);
  });
  std::vector<Pid> tree{pid};
  std::set<Pid> seen{pid};
  for (size_t i = 0; i < tree.size(); ++i) {
    auto [lo, hi] = children.equal_range(tree[i]);
    for (auto it = lo; it != hi; ++it) {
      if (seen.insert(it->second).second) tree.push_back(it->second);
    }
  }
  const Pid self = static_cast<Pid>(::getpid());
  for (Pid p : tree) {
    if (p != self) ::kill(static_cast<pid_t>(p), SIGKILL);
  }
}

bool process_gone(Pid pid) {
  if (pid == 0) return true;
  auto st = posix::read_stat(pid);
  return !st || st->state == 'Z' || st->state == 'X';
}

}  // namespace platform
