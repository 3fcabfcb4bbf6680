#include "platform/process_tree.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "unit/platform/proc_helpers.h"

namespace {

using test_proc::read_pid;

// What the child started must go with it: a grandchild (child sh ->
// subshell -> sleep), and a worker whose parent, a subshell, has ended, so
// that only the group the child leads still holds it.
TEST(ProcessTree, KillReachesDescendantsAndTheGroupTheChildLeads) {
  struct Case {
    const char* what;
    const char* script;  // %s: the file that gets the helper's pid
    bool own_group;
  };
  const Case cases[] = {
      {"grandchild", "(sleep 60 & echo $! > %s.tmp; mv %s.tmp %s; wait) & wait", false},
      {"orphaned group member", "(sleep 60 & echo $! > %s.tmp; mv %s.tmp %s); exec sleep 60", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    test_proc::TempDir dir;
    const std::string f = dir.path + "/helper";
    std::string script = k.script;
    for (size_t at; (at = script.find("%s")) != std::string::npos;) script.replace(at, 2, f);
    platform::Command c;
    c.program = "sh";
    c.args = {"-c", script};
    c.new_process_group = k.own_group;
    auto p = platform::spawn(c);
    ASSERT_TRUE(p.ok()) << p.error();
    long helper = read_pid(f);
    ASSERT_GT(helper, 0);
    ASSERT_TRUE(test_proc::alive(helper));
    if (k.own_group) {
      ASSERT_TRUE(test_proc::eventually([&] { return test_proc::stat_field(helper, 4) != static_cast<long>(p->pid()); }));
    }

    platform::kill_process_tree(p->pid());
    auto st = p->wait();
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->signal, 9);
    EXPECT_TRUE(test_proc::eventually([&] { return platform::process_gone(static_cast<platform::Pid>(helper)); }));
  }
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

// A process listening on the backend's port may be an ancestor of the
// launcher (the program that started it): its tree holds the launcher.
TEST(ProcessTree, NeverATreeOrGroupThatHoldsTheCaller) {
  // A "launcher" of its own, so that a wrong kill hits it and not this test.
  const pid_t launcher = ::fork();
  if (launcher == 0) {
    // Its child asks for the tree of its parent, then for its own tree and
    // its own group; none may be signalled.
    const pid_t asker = ::fork();
    if (asker == 0) {
      platform::kill_process_tree(static_cast<platform::Pid>(::getppid()));
      platform::kill_process_tree(static_cast<platform::Pid>(::getpid()));
      ::_exit(0);
    }
    int st = 0;
    ::waitpid(asker, &st, 0);
    ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st));
  }
  ASSERT_GT(launcher, 0);
  int st = 0;
  ASSERT_EQ(::waitpid(launcher, &st, 0), launcher);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
      << (WIFSIGNALED(st) ? "killed by signal " + std::to_string(WTERMSIG(st)) : "exit " + std::to_string(WEXITSTATUS(st)));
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
