#include "platform/keeper.h"

#include <signal.h>

#include <fstream>
#include <map>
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

  explicit Driver(const std::string& mode) {
    platform::Command c;
    c.program = KEEPER_DRIVER;
    c.args = {dir.path, mode};
    c.err = platform::Stdio::Inherit;
    c.new_process_group = true;
    auto p = platform::spawn(c);
    if (!p.ok()) return;
    proc = std::move(*p);
    test_proc::eventually(
        [&] {
          std::ifstream in(dir.path + "/pids");
          std::string name;
          long pid = 0;
          while (in >> name >> pid) pids[name] = pid;
          return !pids.empty();
        },
        60s);
  }
  ~Driver() {
    for (const auto& [name, pid] : pids)
      if (test_proc::alive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    if (proc.pid()) {
      (void)proc.kill();
      (void)proc.wait();
    }
  }

  std::vector<std::string> keeper_lines() const {
    std::vector<std::string> out;
    std::ifstream in(dir.path + "/logs/ollama.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

std::string line_for(long group, const char* how) {
  return "process_keeper: grupo " + std::to_string(group) + " seguia en marcha al terminar el lanzador; terminado con " +
         how;
}

// However the launcher ends without stopping its children, their groups end
// with it, the bundle's server and the engine's runner included; what it did
// not register stays.
TEST(Keeper, EndsTheRegisteredGroupsWhateverEndsTheLauncher) {
  const struct {
    const char* mode;
    int signal;  // sent to the driver; 0 when it ends by itself
  } cases[] = {{"wait", SIGKILL}, {"wait", SIGSEGV}, {"fatal", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.signal));
    Driver d(c.mode);
    ASSERT_EQ(d.pids.size(), 7u) << "the driver's children did not come up";
    if (c.signal) ::kill(static_cast<pid_t>(d.proc.pid()), c.signal);
    auto ended = d.proc.wait();
    ASSERT_TRUE(ended.ok());
    EXPECT_FALSE(ended->success());

    for (const char* name : {"bundle", "server", "engine", "runner"}) {
      EXPECT_TRUE(test_proc::eventually([&] { return !test_proc::alive(d.pids[name]); }, 2s)) << name;
    }
    // Never registered: a group not meant to end with the launcher, a group
    // forgotten once its leader was reaped, and the launcher's own group.
    for (const char* name : {"unregistered", "left", "own_group"}) EXPECT_TRUE(test_proc::alive(d.pids[name])) << name;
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
// ignores that.
TEST(Keeper, AnOrderlyEndLeavesNothingRegisteredRunning) {
  Driver d("orderly");
  ASSERT_EQ(d.pids.size(), 8u) << "the driver's children did not come up";
  auto ended = d.proc.wait();
  ASSERT_TRUE(ended.ok());
  EXPECT_TRUE(ended->success());
  // end_keeper returned only once the keeper had sent its last signal.
  EXPECT_TRUE(test_proc::eventually([&] { return !test_proc::alive(d.pids["stubborn"]); }, 2s));
  for (const char* name : {"bundle", "server", "engine", "runner"}) EXPECT_FALSE(test_proc::alive(d.pids[name])) << name;
  for (const char* name : {"unregistered", "left", "own_group"}) EXPECT_TRUE(test_proc::alive(d.pids[name])) << name;
  EXPECT_EQ(d.keeper_lines(), std::vector<std::string>{line_for(d.pids["stubborn"], "SIGKILL tras 1 s")});
}

}  // namespace
