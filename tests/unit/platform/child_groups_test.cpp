// What a child that leads a group of its own leaves in that group when it
// ends on its own, seen through every way the launcher reaps a child.
#include <signal.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_tree.h"
#include "platform/report.h"
#include "platform/sidecar.h"
#include "unit/platform/proc_helpers.h"

namespace {

using namespace std::chrono_literals;

struct Reports {
  std::mutex mu;
  std::vector<std::string> lines;
};
Reports& reports() {
  static Reports r;
  return r;
}
void collect(std::string_view line) {
  std::lock_guard lock(reports().mu);
  reports().lines.emplace_back(line);
}

// Reports collected for the test's own scope.
struct Collecting {
  Collecting() {
    std::lock_guard lock(reports().mu);
    reports().lines.clear();
    platform::set_report_sink(collect);
  }
  ~Collecting() { platform::set_report_sink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lock(reports().mu);
    return reports().lines;
  }
};

// A shell that writes its pid, starts a member in its own group, writes the
// member's and ends before it, as an engine that dies and leaves its runner.
platform::Command leaves_a_member(const std::string& folder, bool new_group = true, bool ends_with_launcher = true) {
  platform::Command c;
  c.program = "sh";
  c.args = {"-c", "echo $$ > " + folder + "/leader; sleep 60 >/dev/null 2>&1 & echo $! > " + folder +
                      "/member.tmp; mv " + folder + "/member.tmp " + folder + "/member"};
  c.new_process_group = new_group;
  c.ends_with_launcher = ends_with_launcher;
  return c;
}

// The member may not have reached its exec yet when it is ended.
bool is_line_for(const std::vector<std::string>& lines, long leader, long member) {
  const std::string head = "process_group: sh (pid " + std::to_string(leader) +
                           ") termino por su cuenta; su grupo seguia en marcha y se termino con SIGKILL: " +
                           std::to_string(member);
  return lines == std::vector<std::string>{head + " (sleep)"} || lines == std::vector<std::string>{head + " (sh)"};
}

// The reapers that wait for a child themselves; each says whether its wait
// succeeded.
using Reap = std::function<bool(const platform::Command&)>;
struct Reaper {
  const char* name;
  Reap reap;
};
const Reaper kWaits[] = {
    {"Process::wait",
     [](const platform::Command& c) {
       auto p = platform::spawn(c);
       return p.ok() && p->wait().ok();
     }},
    {"ToolRuns::run",
     [](const platform::Command& c) {
       platform::ToolRuns runs;
       return runs.run(c).ok();
     }},
    {"run_captured", [](const platform::Command& c) { return platform::run_captured(c).ok(); }},
};

// Every reap of a registered child ends what is left of its group, before
// the reap, with one line naming the child and what was ended.
TEST(ChildGroups, WhatALeaderLeavesInItsGroupIsEndedWhenItIsReaped) {
  // True once the leader is reaped.
  std::vector<Reaper> cases(std::begin(kWaits), std::end(kWaits));
  cases.push_back({"Process::try_wait", [](const platform::Command& c) {
                     auto p = platform::spawn(c);
                     return p.ok() && test_proc::eventually([&] { return p->try_wait().has_value(); });
                   }});
  cases.push_back({"a sidecar's handle given up", [](const platform::Command& c) {
                     auto s = platform::spawn_sidecar(c);
                     if (!s.ok()) return false;
                     const long pid = s->child.pid();
                     while (s->events.next()) {
                     }
                     { platform::SidecarChild dropped = std::move(s->child); }
                     return test_proc::eventually([&] { return test_proc::stat_field(pid, 3) == -1; });
                   }});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_proc::TempDir dir;
    Collecting collecting;
    ASSERT_TRUE(c.reap(leaves_a_member(dir.path)));
    const long leader = test_proc::read_pid(dir.path + "/leader"), member = test_proc::read_pid(dir.path + "/member");
    ASSERT_GT(leader, 0);
    ASSERT_GT(member, 0);
    // Killed before the reap; gone from the table a moment later.
    EXPECT_TRUE(test_proc::eventually([&] { return !test_proc::alive(member); }, 5s));
    EXPECT_TRUE(is_line_for(collecting.lines(), leader, member)) << testing::PrintToString(collecting.lines());
  }
}

// The launcher's own stop has lines of its own and gets none from the reap,
// yet leaves nothing of the group; a child in the launcher's own group, or
// one handed to the system, is never touched.
TEST(ChildGroups, StopsOfTheLaunchersOwnAndGroupsNotItsOwn) {
  Collecting collecting;
  {
    SCOPED_TRACE("a stop of the launcher's");
    test_proc::TempDir own;
    platform::Command c = leaves_a_member(own.path);
    c.args[1] += "; exec sleep 60";
    auto p = platform::spawn(c);
    ASSERT_TRUE(p.ok()) << p.error();
    const long member = test_proc::read_pid(own.path + "/member");
    ASSERT_GT(member, 0);
    EXPECT_FALSE(p->kill());  // the leader alone
    ASSERT_TRUE(p->wait().ok());
    EXPECT_TRUE(test_proc::eventually([&] { return !test_proc::alive(member); }, 5s));
  }
  const struct {
    const char* name;
    bool new_group, ends_with_launcher;
  } untouched[] = {{"in the launcher's group", false, true}, {"handed to the system", true, false}};
  for (const auto& u : untouched) {
    SCOPED_TRACE(u.name);
    test_proc::TempDir own;
    auto p = platform::spawn(leaves_a_member(own.path, u.new_group, u.ends_with_launcher));
    ASSERT_TRUE(p.ok()) << p.error();
    ASSERT_TRUE(p->wait().ok());
    const long member = test_proc::read_pid(own.path + "/member");
    ASSERT_GT(member, 0);
    EXPECT_TRUE(test_proc::alive(member));
    ::kill(static_cast<pid_t>(member), SIGKILL);
  }
  EXPECT_EQ(collecting.lines(), std::vector<std::string>{});
}

// A wait that fails did not return the leader: it may be gone, reaped by
// the kernel, and its number another program's. With SIGCHLD ignored every
// wait of every reaper fails so; what holds the leader's number then is
// never signalled.
TEST(ChildGroups, AFailedWaitEndsNoGroup) {
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ign, &old), 0);
  struct Restore {
    struct sigaction* old;
    ~Restore() { ::sigaction(SIGCHLD, old, nullptr); }
  } restore{&old};
  Collecting collecting;
  for (const auto& c : kWaits) {
    SCOPED_TRACE(c.name);
    test_proc::TempDir dir;
    ASSERT_FALSE(c.reap(leaves_a_member(dir.path)));
    const long leader = test_proc::read_pid(dir.path + "/leader"), member = test_proc::read_pid(dir.path + "/member");
    ASSERT_GT(leader, 0);
    ASSERT_GT(member, 0);
    // Reaped by the kernel, while its member still holds the number.
    EXPECT_EQ(test_proc::stat_field(leader, 3), -1);
    EXPECT_EQ(test_proc::process_group(member), leader);
    EXPECT_TRUE(test_proc::alive(member));
    ::kill(static_cast<pid_t>(member), SIGKILL);
  }
  EXPECT_EQ(collecting.lines(), std::vector<std::string>{});
}

}  // namespace
