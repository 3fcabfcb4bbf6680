#include "platform/process_tree.h"

#include <signal.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "platform/posix/proc_table.h"
#include "platform/posix/spawn_child.h"

namespace platform {
namespace {

// The launcher and its ancestors up to init, with their process groups.
void own_line(std::set<Pid>& pids, std::set<Pid>& groups) {
  Pid p = static_cast<Pid>(::getpid());
  groups.insert(static_cast<Pid>(::getpgrp()));
  // Bounded: a reading that changes under us must not loop.
  for (int i = 0; i < 4096 && p != 0 && pids.insert(p).second; ++i) {
    auto st = posix::read_stat(p);
    if (!st) break;
    groups.insert(st->pgrp);
    p = st->ppid;
  }
}

}  // namespace

void kill_process_tree(Pid pid) {
  // kill(0, ...) would hit the launcher's own process group.
  if (pid == 0) return;
  std::set<Pid> own, own_groups;
  own_line(own, own_groups);
  if (own.count(pid)) return;
  posix::group_stopping(pid);

  std::multimap<Pid, Pid> children;
  std::vector<Pid> group;
  posix::for_each_pid([&](Pid p) {
    auto st = posix::read_stat(p);
    if (!st) return;
    children.emplace(st->ppid, p);
    if (st->pgrp == pid) group.push_back(p);
  });
  std::vector<Pid> tree{pid};
  std::set<Pid> seen{pid};
  for (size_t i = 0; i < tree.size(); ++i) {
    auto [lo, hi] = children.equal_range(tree[i]);
    for (auto it = lo; it != hi; ++it) {
      if (seen.insert(it->second).second) tree.push_back(it->second);
    }
  }
  // A group is ended in one call, so a member that forks cannot slip out.
  if (!group.empty() && !own_groups.count(pid)) ::kill(-static_cast<pid_t>(pid), SIGKILL);
  for (Pid p : tree) {
    if (!own.count(p)) ::kill(static_cast<pid_t>(p), SIGKILL);
  }
}

bool process_gone(Pid pid) {
  if (pid == 0) return true;
  auto st = posix::read_stat(pid);
  return !st || st->state == 'Z' || st->state == 'X';
}

}  // namespace platform
