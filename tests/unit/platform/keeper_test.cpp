#include "platform/keeper.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "unit/platform/proc_helpers.h"

namespace {

using namespace std::chrono_literals;

// A launcher in miniature (keeper/keeper_driver.cpp) with its children up, in
// a process group of its own as a launcher started from a desktop is.
struct Driver {
  test_proc::TempDir dir;
  platform::Process proc;
  std::map<std::string, long> pids;

  std::optional<platform::ExitStatus> ended;  // a driver that gave up before its children came up

  // `option` as keeper_driver takes it: "refuse-close-range" or "bare".
  explicit Driver(const std::string& mode, const char* option = nullptr) {
    platform::Command c;
    c.program = KEEPER_DRIVER;
    c.args = {dir.path, mode};
    if (option) c.args.push_back(option);
    c.err = platform::Stdio::Inherit;
    c.new_process_group = true;
    // Not one of the test's own children that end with it: this test's reap
    // of the driver must not end what the driver left in its group.
    c.ends_with_launcher = false;
    auto p = platform::spawn(c);
    if (!p.ok()) return;
    proc = std::move(*p);
    test_proc::eventually(
        [&] {
          std::ifstream in(dir.path + "/pids");
          std::string name;
          long pid = 0;
          while (in >> name >> pid) pids[name] = pid;
          return !pids.empty() || (ended = proc.try_wait()).has_value();
        },
        60s);
  }
  ~Driver() {
    for (const auto& [name, pid] : pids)
      if (test_proc::alive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    if (proc.pid() && !ended) {
      (void)proc.kill();
      (void)proc.wait();
    }
  }

  // The log's lines that begin with `prefix`.
  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> out;
    std::ifstream in(dir.path + "/logs/ollama.log");
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  std::vector<std::string> keeper_lines() const { return lines("process_keeper: "); }

  // What the keeper holds open: its connection alone, whatever the launcher
  // had open when it was forked.
  std::vector<std::string> keeper_descriptors() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pids.at("keeper")) + "/fd", ec))
      out.push_back(std::filesystem::read_symlink(e.path(), ec).string().substr(0, 7));
    return out;
  }
};

std::string line_for(long group, const char* how) {
  return "process_keeper: grupo " + std::to_string(group) + " seguia en marcha al terminar el lanzador; terminado con " +
         how;
}

// However the launcher ends without stopping its children, their groups end
// with it, the bundle's server and the engine's runner included; what it did
// not register stays. A system that refuses close_range changes nothing.
TEST(Keeper, EndsTheRegisteredGroupsWhateverEndsTheLauncher) {
  const struct {
    const char* mode;
    int signal;  // sent to the driver; 0 when it ends by itself
    bool refuse_close_range;
  } cases[] = {{"wait", SIGKILL, false}, {"wait", SIGSEGV, false}, {"fatal", 0, false}, {"wait", SIGKILL, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.signal) + (c.refuse_close_range ? " without close_range" : ""));
    Driver d(c.mode, c.refuse_close_range ? "refuse-close-range" : nullptr);
    ASSERT_EQ(d.pids.size(), 8u) << "the driver's children did not come up";
    // Looked at while the keeper only waits; a driver that ends by itself
    // may already have set it scanning /proc.
    if (c.signal) {
      EXPECT_EQ(d.keeper_descriptors(), std::vector<std::string>{"socket:"});
    }
    if (c.signal) ::kill(static_cast<pid_t>(d.proc.pid()), c.signal);
    auto ended = d.proc.wait();
    ASSERT_TRUE(ended.ok());
    EXPECT_FALSE(ended->success());

    for (const char* name : {"bundle", "server", "engine", "runner"}) {
      EXPECT_TRUE(test_proc::eventually([&] { return !test_proc::alive(d.pids[name]); }, 2s)) << name;
    }
    // Never registered: a group not meant to end with the launcher and the
    // launcher's own group.
    for (const char* name : {"unregistered", "own_group"}) EXPECT_TRUE(test_proc::alive(d.pids[name])) << name;
    EXPECT_FALSE(test_proc::alive(d.pids["left"])) << "ended when its leader was reaped";
    EXPECT_TRUE(test_proc::eventually(
        [&] {
          return d.keeper_lines() == std::vector<std::string>{line_for(d.pids["bundle"], "SIGTERM"),
                                                              line_for(d.pids["engine"], "SIGTERM")} ||
                 d.keeper_lines() == std::vector<std::string>{line_for(d.pids["engine"], "SIGTERM"),
                                                              line_for(d.pids["bundle"], "SIGTERM")};
        },
        2s))
        << testing::PrintToString(d.keeper_lines());
  }
}

// At an orderly end the launcher has stopped its children; what a stop gave
// up on is ended before the launcher leaves, a second after SIGTERM when it
// ignores that. Nothing then reports the keeper lost.
TEST(Keeper, AnOrderlyEndLeavesNothingRegisteredRunning) {
  Driver d("orderly");
  ASSERT_EQ(d.pids.size(), 9u) << "the driver's children did not come up";
  auto ended = d.proc.wait();
  ASSERT_TRUE(ended.ok());
  EXPECT_TRUE(ended->success());
  // end_keeper returned only once the keeper had sent its last signal.
  EXPECT_TRUE(test_proc::eventually([&] { return !test_proc::alive(d.pids["stubborn"]); }, 2s));
  for (const char* name : {"bundle", "server", "engine", "runner"}) EXPECT_FALSE(test_proc::alive(d.pids[name])) << name;
  for (const char* name : {"unregistered", "own_group"}) EXPECT_TRUE(test_proc::alive(d.pids[name])) << name;
  EXPECT_EQ(d.keeper_lines(), std::vector<std::string>{line_for(d.pids["stubborn"], "SIGKILL tras 1 s")});
  // The stops were the launcher's own: the reaps add no line of theirs.
  EXPECT_EQ(d.lines("process_group: ").size(), 1u) << "only the group whose leader ended by itself";
  // The keeper was ended, not lost: the reap after that sent it nothing.
  EXPECT_EQ(d.lines("WARN: "), std::vector<std::string>{});
}

// The last way to close what the keeper was forked with, where neither
// close_range nor /proc is there, reaches past the soft limit: the launcher
// may have lowered it after opening more, or been handed a descriptor above
// it.
TEST(Keeper, HoldsOnlyItsSocketWithoutCloseRangeOrProc) {
  Driver d("wait", "bare");
  if (d.ended && d.ended->code == 77) GTEST_SKIP() << "this machine does not let /proc be hidden from the keeper";
  ASSERT_EQ(d.pids.size(), 8u) << "the driver's children did not come up";
  EXPECT_TRUE(test_proc::eventually(
      [&] { return d.keeper_descriptors() == std::vector<std::string>{"socket:"}; }, 10s))
      << testing::PrintToString(d.keeper_descriptors());
}

// A keeper lost before any child starts (the OOM killer, a user's kill): the
// launcher says so once and runs on.
TEST(Keeper, ALostKeeperIsReportedOnceAndTheLauncherRunsOn) {
  Driver d("lost");
  ASSERT_EQ(d.pids.size(), 8u) << "the driver's children did not come up";
  EXPECT_TRUE(test_proc::alive(d.proc.pid()));
  const auto warnings = d.lines("WARN: sin guardian de procesos");
  ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(d.lines(""));
  EXPECT_EQ(warnings[0].rfind("WARN: sin guardian de procesos; si el lanzador termina de golpe, lo que inicio puede "
                              "seguir en marcha: send: ",
                              0),
            0u)
      << warnings[0];
}

}  // namespace
