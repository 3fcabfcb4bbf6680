// The process groups that the launcher's children lead and that end with the
// launcher. A leader that ends on its own (a crash, the OOM killer, a tool
// whose first process leaves before its children) can leave members behind:
// an engine's runner holding a model's memory. Once the leader is reaped no
// stop and no keeper knows the group any more, so what is left of it is
// ended before that reap, while the unreaped leader still holds the group's
// number and no other program can be given it.
#include <signal.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/posix/proc_table.h"
#include "platform/posix/spawn_child.h"
#include "platform/report.h"

namespace platform::posix {
namespace {

struct Group {
  std::string program;
  bool stopping = false;  // the launcher ends it itself
};

struct Groups {
  std::mutex mu;
  std::map<Pid, Group> by_leader;
};

// Never destroyed: a detached waiter may reap a child while the process exits.
Groups& groups() {
  static Groups* const g = new Groups;
  return *g;
}

}  // namespace

void group_started(Pid leader, const std::string& program) {
  auto& g = groups();
  std::lock_guard lock(g.mu);
  g.by_leader[leader] = Group{std::string(last_component(program)), false};
}

void group_stopping(Pid leader) {
  auto& g = groups();
  std::lock_guard lock(g.mu);
  if (auto it = g.by_leader.find(leader); it != g.by_leader.end()) it->second.stopping = true;
}

namespace {

// Taken out before the reap: once reaped, the number may be a new child's
// whose record must not be dropped then.
std::optional<Group> take_group(Pid leader) {
  auto& g = groups();
  std::lock_guard lock(g.mu);
  auto it = g.by_leader.find(leader);
  if (it == g.by_leader.end()) return std::nullopt;
  Group group = std::move(it->second);
  g.by_leader.erase(it);
  return group;
}

}  // namespace

void group_forget(Pid leader) { (void)take_group(leader); }

void end_group_leftovers(Pid leader) {
  auto taken = take_group(leader);
  if (!taken) return;
  const Group& group = *taken;
  std::vector<std::pair<Pid, std::string>> left;
  for_each_pid([&](Pid p) {
    if (p == leader) return;
    auto st = read_stat(p);
    if (st && st->pgrp == leader && st->state != 'Z' && st->state != 'X') left.emplace_back(p, st->name);
  });
  if (left.empty()) return;
  // One call for the whole group, so that a member that forks cannot slip out.
  ::kill(-static_cast<pid_t>(leader), SIGKILL);
  // A stop of the launcher's own has its own lines.
  if (group.stopping) return;
  std::string line = "process_group: " + group.program + " (pid " + std::to_string(leader) +
                     ") termino por su cuenta; su grupo seguia en marcha y se termino con SIGKILL:";
  for (size_t i = 0; i < left.size(); ++i) {
    line += (i == 0 ? " " : ", ") + std::to_string(left[i].first) + " (" + left[i].second + ")";
  }
  report(line);
}

}  // namespace platform::posix
