#include "platform/process_tree.h"

#include <fstream>

#include <gtest/gtest.h>

#include "unit/platform/proc_helpers.h"

namespace {

long read_pid(const std::string& path) {
  long pid = 0;
  test_proc::eventually([&] {
    std::ifstream(path) >> pid;
    return pid > 0;
  });
  return pid;
}

TEST(ProcessTree, KillReachesEveryDescendant) {
  test_proc::TempDir dir;
  const std::string f = dir.path + "/grandchild";
  platform::Command c;
  c.program = "sh";
  // child sh -> subshell -> sleep: the sleep is a grandchild.
  c.args = {"-c", "(sleep 60 & echo $! > " + f + ".tmp; mv " + f + ".tmp " + f + "; wait) & wait"};
  auto p = platform::spawn(c);
  ASSERT_TRUE(p.ok()) << p.error();
  long grandchild = read_pid(f);
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(test_proc::alive(grandchild));

  platform::kill_process_tree(p->pid());
  auto st = p->wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->signal, 9);
  EXPECT_TRUE(test_proc::eventually([&] { return platform::process_gone(static_cast<platform::Pid>(grandchild)); }));
}

TEST(ProcessTree, KillOfAnEndedPidOrPidZeroDoesNothing) {
  platform::kill_process_tree(0);  // would hit our own process group
  auto p = platform::spawn([] {
    platform::Command c;
    c.program = "true";
    return c;
  }());
  ASSERT_TRUE(p.ok());
  const auto pid = p->pid();
  ASSERT_TRUE(p->wait().ok());
  platform::kill_process_tree(pid);
  SUCCEED();  // still running
}

TEST(ProcessGone, AliveZombieAndReaped) {
  platform::Command c;
  c.program = "sleep";
  c.args = {"60"};
  auto p = platform::spawn(c);
  ASSERT_TRUE(p.ok());
  EXPECT_FALSE(platform::process_gone(p->pid()));
  ASSERT_FALSE(p->kill());
  // Killed but not reaped yet: a zombie counts as gone.
  EXPECT_TRUE(test_proc::eventually([&] { return platform::process_gone(p->pid()); }));
  ASSERT_TRUE(p->wait().ok());
  EXPECT_TRUE(platform::process_gone(p->pid()));
  EXPECT_FALSE(platform::process_gone(static_cast<platform::Pid>(::getpid())));
}

}  // namespace
