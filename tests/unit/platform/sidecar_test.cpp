#include "platform/sidecar.h"

#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unit/platform/proc_helpers.h"

namespace {

using platform::SidecarEvent;
using Kind = platform::SidecarEvent::Kind;

platform::Command sh(std::string script) {
  platform::Command c;
  c.program = "sh";
  c.args = {"-c", std::move(script)};
  return c;
}

std::vector<SidecarEvent> drain(platform::SidecarEvents& events) {
  std::vector<SidecarEvent> all;
  while (auto ev = events.next()) all.push_back(std::move(*ev));
  return all;
}

std::vector<std::string> lines_of(const std::vector<SidecarEvent>& all, Kind kind) {
  std::vector<std::string> out;
  for (const auto& ev : all) {
    if (ev.kind == kind) out.push_back(ev.bytes);
  }
  return out;
}

TEST(Sidecar, LinesKeepTheirEndsAndEndWithTermination) {
  // One write, so the cut does not depend on how the reads fall.
  auto s = platform::spawn_sidecar(sh("printf 'a\\nb\\r\\nc\\rd\\re'; printf 'oops\\n' >&2; exit 7"));
  ASSERT_TRUE(s.ok()) << s.error();
  auto all = drain(s->events);
  EXPECT_EQ(lines_of(all, Kind::Stdout), (std::vector<std::string>{"a\n", "b\r\n", "c\r", "d\r", "e"}));
  EXPECT_EQ(lines_of(all, Kind::Stderr), (std::vector<std::string>{"oops\n"}));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().kind, Kind::Terminated);
  EXPECT_EQ(all.back().status.code, 7);
  EXPECT_EQ(all.back().status.signal, 0);
  EXPECT_FALSE(s->events.next().has_value()) << "closed stays closed";
}

TEST(Sidecar, LineFeedIsCutBeforeAnEarlierCarriageReturnCounts) {
  // "x\ry\n" holds a line feed, so it is one line although a CR comes first.
  auto s = platform::spawn_sidecar(sh("printf 'x\\ry\\n'"));
  ASSERT_TRUE(s.ok()) << s.error();
  auto all = drain(s->events);
  EXPECT_EQ(lines_of(all, Kind::Stdout), (std::vector<std::string>{"x\ry\n"}));
}

TEST(Sidecar, TerminationBySignal) {
  auto s = platform::spawn_sidecar(sh("kill -9 $$"));
  ASSERT_TRUE(s.ok()) << s.error();
  auto all = drain(s->events);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().kind, Kind::Terminated);
  EXPECT_EQ(all.back().status.signal, SIGKILL);
}

TEST(Sidecar, ChannelClosesWhenTheChildIsReapedThoughADescendantHoldsThePipes) {
  test_proc::TempDir dir;
  const std::string pid_file = dir.path + "/worker";
  auto s = platform::spawn_sidecar(
      sh("sleep 60 & echo $! > " + pid_file + "; echo 'parent done'; exit 0"));
  ASSERT_TRUE(s.ok()) << s.error();
  auto all = drain(s->events);  // would hang for a minute if EOF decided
  long worker = 0;
  std::ifstream(pid_file) >> worker;
  ASSERT_GT(worker, 0);
  EXPECT_TRUE(test_proc::alive(worker));
  ::kill(static_cast<pid_t>(worker), SIGKILL);
  EXPECT_EQ(lines_of(all, Kind::Stdout), (std::vector<std::string>{"parent done\n"}));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().kind, Kind::Terminated);
  EXPECT_EQ(all.back().status.code, 0);
}

TEST(Sidecar, ChannelClosesThoughADescendantWritesWithoutPause) {
  test_proc::TempDir dir;
  const std::string pid_file = dir.path + "/writer";
  auto s = platform::spawn_sidecar(
      sh("(while :; do printf '%01000d\\n' 0; done) & echo $! > " + pid_file + "; sleep 0.2; exit 5"));
  ASSERT_TRUE(s.ok()) << s.error();
  auto all = drain(s->events);
  long writer = 0;
  std::ifstream(pid_file) >> writer;
  ASSERT_GT(writer, 0);
  ::kill(static_cast<pid_t>(writer), SIGKILL);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().kind, Kind::Terminated);
  EXPECT_EQ(all.back().status.code, 5);
  EXPECT_GT(lines_of(all, Kind::Stdout).size(), 0u);
}

TEST(Sidecar, KillEndsTheChildAndGivesUpTheHandle) {
  auto s = platform::spawn_sidecar(sh("exec sleep 60"));
  ASSERT_TRUE(s.ok()) << s.error();
  const auto pid = s->child.pid();
  ASSERT_GT(pid, 0u);
  EXPECT_TRUE(test_proc::alive(pid));
  EXPECT_FALSE(s->child.kill());
  EXPECT_EQ(s->child.pid(), 0u);
  EXPECT_TRUE(s->child.kill().has_value()) << "a given-up handle cannot kill again";
  auto all = drain(s->events);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().status.signal, SIGKILL);
  EXPECT_FALSE(test_proc::alive(pid));
}

// A stop that runs after the backend ended by itself ends its tree and group
// by its pid: until the handle is given up, that pid must stay the
// backend's, an unreaped zombie, and never pass to another program.
TEST(Sidecar, AnEndedChildKeepsItsPidUntilTheHandleIsGivenUp) {
  auto s = platform::spawn_sidecar(sh("exit 0"));
  ASSERT_TRUE(s.ok()) << s.error();
  const auto pid = s->child.pid();
  drain(s->events);
  EXPECT_EQ(test_proc::stat_field(pid, 3), 'Z') << "still ours after the channel closed";
  EXPECT_FALSE(s->child.kill());
  EXPECT_TRUE(test_proc::eventually([&] { return test_proc::stat_field(pid, 3) == -1; })) << "reaped once given up";

  // Dropping the handle gives it up too.
  platform::Pid dropped_pid = 0;
  {
    auto d = platform::spawn_sidecar(sh("exit 0"));
    ASSERT_TRUE(d.ok()) << d.error();
    dropped_pid = d->child.pid();
    drain(d->events);
  }
  EXPECT_TRUE(test_proc::eventually([&] { return test_proc::stat_field(dropped_pid, 3) == -1; }));
}

TEST(Sidecar, CommandNamesTheFileBesideTheOwnExecutable) {
  auto own = platform::own_executable_dir();
  ASSERT_TRUE(own.ok()) << own.error();
  auto real = platform::sidecar_command("backend");
  ASSERT_TRUE(real.ok()) << real.error();
  EXPECT_EQ(real->program, *own + "/backend");

  auto missing = [] {
    platform::ScopedSeam<platform::SidecarLookup> seam(
        {.folder = [] { return platform::Result<std::string>(platform::error("no folder here")); }});
    return platform::sidecar_command("backend");
  }();
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("no folder here"), std::string::npos);
}

TEST(Sidecar, MissingExecutableIsALaunchErrorAndNothingLeaks) {
  test_proc::TempDir dir;
  platform::Command absent;
  absent.program = dir.path + "/backend";
  // Warm-up run, so that lazily opened descriptors are counted once.
  ASSERT_FALSE(platform::spawn_sidecar(absent).ok());
  {
    auto s = platform::spawn_sidecar(sh("echo hi"));
    ASSERT_TRUE(s.ok());
    drain(s->events);
  }
  const size_t before = test_proc::open_fds();
  for (int i = 0; i < 20; ++i) {
    auto r = platform::spawn_sidecar(absent);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("No such file"), std::string::npos) << r.error();
    auto s = platform::spawn_sidecar(sh("echo hi; echo err >&2"));
    ASSERT_TRUE(s.ok());
    drain(s->events);
  }
  EXPECT_EQ(test_proc::open_fds(), before);
}

}  // namespace
