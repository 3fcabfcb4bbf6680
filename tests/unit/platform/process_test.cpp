#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "unit/platform/proc_helpers.h"

namespace {

using platform::Command;

Command cmd(std::string program, std::vector<std::string> args = {}) {
  Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  return c;
}
Command sh(std::string script) { return cmd("sh", {"-c", std::move(script)}); }

TEST(Process, RunReportsExitCodeAndSignal) {
  auto ok = platform::run(cmd("true"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(ok->success());

  auto code = platform::run(sh("exit 3"));
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code->code, 3);
  EXPECT_EQ(code->signal, 0);

  auto sig = platform::run(sh("kill -9 $$"));
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(sig->signal, SIGKILL);
  EXPECT_FALSE(sig->success());
}

TEST(Process, FailedExecIsAStartError) {
  test_proc::TempDir dir;
  const std::string not_exec = dir.path + "/plain.txt";
  std::ofstream(not_exec) << "hello\n";
  ::chmod(not_exec.c_str(), 0644);

  auto missing = platform::spawn(cmd("tessaryn-no-such-program"));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("tessaryn-no-such-program"), std::string::npos);

  auto missing_path = platform::run(cmd(dir.path + "/absent"));
  ASSERT_FALSE(missing_path.ok());
  EXPECT_NE(missing_path.error().find("No such file"), std::string::npos) << missing_path.error();

  // Mode 0644 stops even root from executing the file.
  auto denied = platform::run_captured(cmd(not_exec));
  ASSERT_FALSE(denied.ok());
  EXPECT_NE(denied.error().find("Permission denied"), std::string::npos) << denied.error();
}

TEST(Process, RunCapturedKeepsStreamsApart) {
  auto r = platform::run_captured(sh("printf 'to out'; printf 'to err' >&2; exit 4"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "to out");
  EXPECT_EQ(r->err, "to err");
  EXPECT_EQ(r->status.code, 4);
}

TEST(Process, ChildGetsTheEnvironmentRecordAndItsAdditions) {
  platform::env::set("TESSARYN_RECORD_ONLY", "from the record");
  Command c = sh("printf '%s|%s' \"$TESSARYN_RECORD_ONLY\" \"$TESSARYN_ADDED\"");
  c.env = {{"TESSARYN_ADDED", "first"}, {"TESSARYN_ADDED", "second"}};
  auto r = platform::run_captured(c);
  platform::env::unset("TESSARYN_RECORD_ONLY");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "from the record|second");
}

TEST(Process, ChildStartsWithDefaultSignalsAndOnlyItsStandardStreams) {
  // A launcher that blocks SIGTERM, ignores SIGINT and holds an inheritable fd.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ign{}, old_int{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ign, &old_int);
  int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(::dup2(leaked, 100), 100);

  auto status = platform::run_captured(cmd("cat", {"/proc/self/status"}));
  auto fds = platform::run_captured(cmd("ls", {"-1", "/proc/self/fd"}));

  ::close(100);
  ::close(leaked);
  sigaction(SIGINT, &old_int, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_NE(status->out.find("SigBlk:\t0000000000000000"), std::string::npos) << status->out;
  // Signals 1 to 31; glibc's posix_spawn leaves its two internal real-time
  // signals ignored, and every glibc program takes them over at start.
  auto at = status->out.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos);
  unsigned long long ignored = std::stoull(status->out.substr(at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << status->out.substr(at, 24);
  ASSERT_TRUE(fds.ok()) << fds.error();
  std::set<std::string> seen;
  std::istringstream lines(fds->out);
  for (std::string l; std::getline(lines, l);) seen.insert(l);
  EXPECT_EQ(seen.count("100"), 0u) << fds->out;
  // 0, 1, 2, and the folder ls itself opened.
  EXPECT_LE(seen.size(), 4u) << fds->out;
}

TEST(Process, NullStdinReadsAsEndOfInput) {
  auto r = platform::run_captured(cmd("cat"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "");
  EXPECT_TRUE(r->status.success());
}

TEST(Process, NewProcessGroupWhenAsked) {
  Command c = cmd("sleep", {"30"});
  c.new_process_group = true;
  auto p = platform::spawn(c);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(test_proc::process_group(p->pid()), static_cast<long>(p->pid()));
  ASSERT_FALSE(p->kill());
  ASSERT_TRUE(p->wait().ok());

  auto same = platform::spawn(cmd("sleep", {"30"}));
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(test_proc::process_group(same->pid()), static_cast<long>(::getpgrp()));
  same->kill();
  same->wait();
}

// The kernel ends a child with its creating thread; the engine is started
// from a worker thread that ends long before the launcher.
TEST(Process, ChildOutlivesTheThreadThatAskedForIt) {
  std::optional<platform::Result<platform::Process>> p;
  std::thread([&] { p.emplace(platform::spawn(cmd("sleep", {"30"}))); }).join();
  ASSERT_TRUE(p && p->ok()) << (p ? p->error() : "");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(test_proc::alive((*p)->pid()));
  EXPECT_EQ(test_proc::stat_field((*p)->pid(), 4), static_cast<long>(::getpid()));
  (*p)->kill();
  (*p)->wait();
}

TEST(Process, TryWaitReapsOnlyAnEndedChild) {
  auto p = platform::spawn(sh("read line"));  // ends when its input ends: here, at once
  ASSERT_TRUE(p.ok());
  auto st = std::optional<platform::ExitStatus>();
  ASSERT_TRUE(test_proc::eventually([&] { return (st = p->try_wait()).has_value(); }));
  EXPECT_EQ(st->code, 1);
  EXPECT_FALSE(p->try_wait()) << "reaped once";
  EXPECT_FALSE(p->wait().ok());

  auto running = platform::spawn(cmd("sleep", {"30"}));
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running->try_wait());
  running->kill();
  running->wait();
}

// A run ended from another thread goes with its whole group, and nothing
// starts afterwards.
TEST(ToolRuns, EndAllEndsRunsWithTheirGroupAndRefusesNewOnes) {
  test_proc::TempDir dir;
  const std::string f = dir.path + "/helper";
  platform::ToolRuns runs;
  std::optional<platform::Result<platform::ExitStatus>> ended;
  std::thread runner([&] {
    ended.emplace(runs.run(sh("sleep 60 & echo $! > " + f + ".tmp; mv " + f + ".tmp " + f + "; wait")));
  });
  long helper = 0;
  ASSERT_TRUE(test_proc::eventually([&] {
    std::ifstream(f) >> helper;
    return helper > 0;
  }));
  const auto stopped = runs.end_all();
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].program, "sh");
  EXPECT_TRUE(runs.wait_idle(std::chrono::seconds(10)));
  runner.join();
  ASSERT_TRUE(ended && ended->ok());
  EXPECT_EQ((*ended)->signal, SIGKILL);
  EXPECT_TRUE(test_proc::eventually([&] { return !test_proc::alive(helper); }));
  auto later = runs.run(cmd("true"));
  ASSERT_FALSE(later.ok());
  EXPECT_NE(later.error().find("shutting down"), std::string::npos) << later.error();
}

// A run past its limit goes with its whole group and is told apart from
// one that failed; a run within its limit is left to end.
TEST(ToolRuns, ARunPastItsLimitEndsWithItsGroup) {
  test_proc::TempDir dir;
  const std::string f = dir.path + "/helper";
  platform::ToolRuns runs;
  auto in_time = runs.run(sh("exit 3"), std::chrono::seconds(30));
  ASSERT_TRUE(in_time.ok()) << in_time.error();
  EXPECT_EQ(in_time->code, 3);
  EXPECT_FALSE(in_time->timed_out);

  // Long enough for the shell to start its helper on a loaded machine.
  auto late = runs.run(sh("sleep 60 & echo $! > " + f + "; wait"), std::chrono::milliseconds(2500));
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_TRUE(late->timed_out);
  EXPECT_FALSE(late->success());
  long helper = 0;
  std::ifstream(f) >> helper;
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(test_proc::eventually([&] { return !test_proc::alive(helper); }));
  EXPECT_TRUE(runs.wait_idle(std::chrono::milliseconds(0)));
}

TEST(Process, KillThenWaitAndNothingAfterTheReap) {
  auto p = platform::spawn(cmd("sleep", {"30"}));
  ASSERT_TRUE(p.ok());
  EXPECT_FALSE(p->kill());
  auto st = p->wait();
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(st->signal, SIGKILL);
  // The pid is free for reuse now: neither call may touch it.
  EXPECT_TRUE(p->kill().has_value());
  EXPECT_FALSE(p->wait().ok());

  platform::Process moved = std::move(*p);
  EXPECT_EQ(p->pid(), 0u);
  EXPECT_TRUE(moved.kill().has_value());
}

TEST(Process, DetachedChildIsReapedInTheBackground) {
  test_proc::TempDir dir;
  const std::string pid_file = dir.path + "/pid";
  ASSERT_FALSE(platform::spawn_detached(sh("echo $$ > " + pid_file + ".tmp && mv " + pid_file + ".tmp " + pid_file)));
  pid_t pid = 0;
  for (int i = 0; i < 500 && pid == 0; ++i) {
    std::ifstream(pid_file) >> pid;
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(pid, 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !std::filesystem::exists("/proc/" + std::to_string(pid));
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "left as a zombie";

  auto failed = platform::spawn_detached(cmd("tessaryn-no-such-program"));
  ASSERT_TRUE(failed.has_value());
}

TEST(Process, FailedStartsLeakNoDescriptors) {
  test_proc::TempDir dir;
  const std::string not_exec = dir.path + "/plain.txt";
  std::ofstream(not_exec) << "x";
  ::chmod(not_exec.c_str(), 0644);
  // One run first, so lazily opened descriptors of the runtime are counted.
  ASSERT_FALSE(platform::run_captured(cmd(not_exec)).ok());
  const size_t before = test_proc::open_fds();
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(platform::run_captured(cmd(not_exec)).ok());
    EXPECT_FALSE(platform::spawn(cmd(dir.path + "/absent")).ok());
    EXPECT_FALSE(platform::run(cmd("tessaryn-no-such-program")).ok());
  }
  EXPECT_EQ(test_proc::open_fds(), before);
}

}  // namespace
