// Stopping: a close that a window manager sends after start-up, SIGTERM in
// the middle of a model pull or of the engine's start, a close during the
// unpacking of an engine, a close in the first two seconds, which is
// refused, and the ends that the launcher does not choose: a kill and the
// loss of its display.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "e2e_case.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class E2eStop : public LauncherCase {
 protected:
  // An engine the launcher itself starts, from the portable folder.
  void place_portable_engine() {
    const std::string exe = run->engine_folder() + "/runtime/bin/ollama";
    fs::create_directories(fs::path(exe).parent_path());
    fs::copy_file(TESSARYN_STANDIN_ENGINE, exe);
  }

  // A run whose engine download stops in the middle of the unpacking: the
  // stand-in tar starts a child of its own and goes on writing.
  void make_run_that_hangs_in_the_unpacking() {
    start_release_site();
    make_run();
    run->path = std::string(TESSARYN_STANDIN_TOOLS) + ":/usr/bin:/bin";
    run->env = {{"STANDIN_TAR", "hang"}, {"STANDIN_TAR_PID_FILE", tar_pid_file()}};
  }
  std::string tar_pid_file() const { return run->root.path + "/tar.pids"; }
  // The stand-in tar and its child, once it hangs.
  std::pair<pid_t, pid_t> hanging_extractor() {
    pid_t tar = 0, tar_child = 0;
    EXPECT_TRUE(eventually(
        [&] {
          std::istringstream(hosttest::read_file(tar_pid_file())) >> tar >> tar_child;
          return tar_child > 0;
        },
        60s))
        << testing::PrintToString(run->log());
    return {tar, tar_child};
  }
  // Once the launcher has gone, nothing more lands in the data folder.
  void expect_no_late_write() {
    const std::string late = run->engine_folder() + "/runtime.staging/late-write";
    const std::string written = hosttest::read_file(late);
    // The stand-in tar writes every 50 ms; six of its periods show it stopped.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(hosttest::read_file(late), written) << "written after the launcher ended";
  }
};

TEST_F(E2eStop, WindowManagerCloseStopsEverything) {
  if (!fs::exists("/usr/bin/wmctrl")) GTEST_SKIP() << "needs wmctrl";
  const std::string display = start_own_display();
  if (display.empty()) GTEST_SKIP() << "needs Xvfb and openbox for a display with a window manager";
  make_run();
  place_portable_engine();
  run->env = {{"STANDIN_OLLAMA_PULL_INTERVAL_MS", "20"}};
  run->start(display);
  Display x(display);
  ASSERT_TRUE(x.ok());
  const unsigned long w = main_window(x);
  ASSERT_NE(w, 0u);
  wait_done();
  ASSERT_TRUE(run->started_engine_pid()) << testing::PrintToString(run->log());

  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", w);
  Child wmctrl({"/usr/bin/wmctrl", "-i", "-c", id}, {{"DISPLAY", display}});
  EXPECT_EQ(wmctrl.wait_exit(20s), 0) << testing::PrintToString(wmctrl.lines());
  expect_clean_stop("RunEvent::WindowEvent CloseRequested");
}

// The engine the launcher started is stopped under the pull; the launcher
// does not wait for the pull's end.
TEST_F(E2eStop, SigtermDuringTheModelPullStopsEverything) {
  make_run();
  place_portable_engine();
  run->env = {{"STANDIN_OLLAMA_PULL_LAYERS", "1"},
              {"STANDIN_OLLAMA_PULL_LINES", "400"},
              {"STANDIN_OLLAMA_PULL_INTERVAL_MS", "250"}};
  run->start();
  Display x;
  ASSERT_NE(main_window(x), 0u);
  ASSERT_TRUE(run->status->wait_for([](const Status& s) { return s.phase == "downloading" && s.percent > 0; }, 60s))
      << describe(run->status->history());

  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested");
  EXPECT_FALSE(fs::exists(run->engine_folder() + "/active_model.txt"));
}

TEST_F(E2eStop, SigtermWhileTheEngineStartsStopsIt) {
  make_run();
  place_portable_engine();
  run->env = {{"STANDIN_OLLAMA_NO_LISTEN", "1"}};  // started, never answering
  run->start();
  ASSERT_TRUE(run->wait_log_prefix("Ollama iniciado por Lumetta (pid ", 30s)) << testing::PrintToString(run->log());
  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested");
}

// The extractor and what it started end before the launcher does, and
// nothing writes into the data folder afterwards.
TEST_F(E2eStop, CloseDuringTheUnpackingStopsTheExtractor) {
  make_run_that_hangs_in_the_unpacking();
  run->start();
  Display x;
  const unsigned long w = main_window(x);
  ASSERT_NE(w, 0u);
  const std::pair<pid_t, pid_t> extractor = hanging_extractor();
  const pid_t tar = extractor.first, tar_child = extractor.second;
  ASSERT_GT(tar_child, 0);
  EXPECT_TRUE(run->status->wait_for([](const Status& s) { return s.message == "Extrayendo el motor local..."; }, 0s));
  EXPECT_TRUE(close_until_honoured(x, w, *run->child, run->log_path(), kEarlyClose, 60s))
      << testing::PrintToString(run->log());
  expect_clean_stop("RunEvent::WindowEvent CloseRequested");

  EXPECT_FALSE(alive(tar)) << "the extractor outlived the launcher";
  EXPECT_FALSE(alive(tar_child)) << "the extractor's child outlived the launcher";
  EXPECT_TRUE(run->logged("stop_tool_runs: terminando tar (pid " + std::to_string(tar) + ")"))
      << testing::PrintToString(run->log());
  expect_no_late_write();
  EXPECT_FALSE(fs::exists(run->engine_folder() + "/runtime/bin/ollama"));
}

// However the launcher ends without stopping what it started, here by a
// kill, that ends with it within 2 s, down to the children's own children:
// the bundle's server and the engine's runner. The next start then gets its
// port again and starts an engine of its own.
TEST_F(E2eStop, AKilledLauncherTakesWhatItStartedAlong) {
  make_run();
  place_portable_engine();
  const std::string runner_file = run->root.path + "/runner.pid";
  run->env = {{"STANDIN_OLLAMA_PULL_INTERVAL_MS", "20"}, {"STANDIN_OLLAMA_RUNNER_PID_FILE", runner_file}};
  run->start();
  wait_done();
  // The engine was started by the bootstrap thread, which ends with this line.
  ASSERT_TRUE(run->wait_log("ollama_done=true; splash espera can_continue y luego location.replace('/')", 30s));
  ASSERT_EQ(run->backend_port(), kFirstBackendPort);
  const auto engine_pid = run->started_engine_pid();
  ASSERT_TRUE(engine_pid) << testing::PrintToString(run->log());
  const auto backends = run->backend_pids();
  ASSERT_EQ(backends.size(), 2u) << "the bundle and its server";
  pid_t runner = 0;
  std::istringstream(hosttest::read_file(runner_file)) >> runner;
  ASSERT_GT(runner, 0);
  ASSERT_TRUE(alive(*engine_pid)) << "the engine ended with the thread that started it";

  run->child->signal(SIGKILL);
  ASSERT_TRUE(run->child->wait_exit(10s));
  EXPECT_TRUE(eventually([&] { return processes_under(run->root.path).empty(); }, 2s))
      << testing::PrintToString(processes_under(run->root.path));
  for (pid_t pid : {backends[0], backends[1], *engine_pid, runner}) EXPECT_FALSE(alive(pid)) << pid;
  EXPECT_TRUE(eventually([&] { return port_free(kFirstBackendPort) && port_free(kEnginePort); }, 2s));
  for (pid_t group : {backends[0], *engine_pid}) {
    EXPECT_TRUE(run->logged("process_keeper: grupo " + std::to_string(group) +
                            " seguia en marcha al terminar el lanzador; terminado con SIGTERM"))
        << testing::PrintToString(run->log());
  }

  // The next start, in the same folder.
  const size_t first_run_lines = run->log().size();
  fs::remove(run->data + "/desktop_status.json");
  fs::remove(run->backend_pid_file);
  run->status = std::make_unique<StatusRecorder>(run->data);
  run->start();
  wait_done();
  const auto log = run->log();
  const std::vector<std::string> second(log.begin() + static_cast<long>(first_run_lines), log.end());
  auto in_second = [&](const std::string& line) { return std::find(second.begin(), second.end(), line) != second.end(); };
  EXPECT_TRUE(in_second("Puerto backend elegido: " + std::to_string(kFirstBackendPort))) << testing::PrintToString(second);
  EXPECT_TRUE(in_second("Arrancando Ollama portable existente: " + run->engine_folder() + "/runtime/bin/ollama"))
      << testing::PrintToString(second);
  EXPECT_TRUE(in_second("Ollama HTTP API lista en 127.0.0.1:11434")) << testing::PrintToString(second);
  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested");
}

// Killed during the unpacking, the launcher takes the extractor and what the
// extractor started along, and nothing writes into the data folder after.
TEST_F(E2eStop, KilledDuringTheUnpackingTakesTheExtractorsChildrenAlong) {
  make_run_that_hangs_in_the_unpacking();
  run->start();
  const std::pair<pid_t, pid_t> extractor = hanging_extractor();
  const pid_t tar = extractor.first, tar_child = extractor.second;
  ASSERT_GT(tar_child, 0);

  run->child->signal(SIGKILL);
  ASSERT_TRUE(run->child->wait_exit(10s));
  EXPECT_TRUE(eventually([&] { return !alive(tar) && !alive(tar_child); }, 2s));
  EXPECT_TRUE(eventually([&] { return processes_under(run->root.path).empty(); }, 2s))
      << testing::PrintToString(processes_under(run->root.path));
  EXPECT_TRUE(run->logged("process_keeper: grupo " + std::to_string(tar) +
                          " seguia en marcha al terminar el lanzador; terminado con SIGTERM"))
      << testing::PrintToString(run->log());
  expect_no_late_write();
}

// The X server goes away under a running launcher: it stops its children,
// says why, and ends.
TEST_F(E2eStop, LostDisplayStopsTheChildrenFirst) {
  const std::string display = start_own_display(false);
  if (display.empty()) GTEST_SKIP() << "needs Xvfb for a display of its own";
  make_run();
  place_portable_engine();
  run->env = {{"STANDIN_OLLAMA_PULL_INTERVAL_MS", "20"}};
  run->start(display);
  {
    Display x(display);  // closed before its server goes
    ASSERT_NE(main_window(x), 0u);
  }
  wait_done();
  ASSERT_TRUE(run->started_engine_pid()) << testing::PrintToString(run->log());

  own_xvfb->signal(SIGKILL);
  expect_clean_stop("RunEvent::DisplayLost", true, 1);
  EXPECT_TRUE(run->logged("Conexion con la pantalla perdida; se detienen los procesos propios"))
      << testing::PrintToString(run->log());
}

TEST_F(E2eStop, EarlyCloseIsRefusedAndALaterCloseStops) {
  start_engine({{"STANDIN_OLLAMA_PRELOAD", expected_model()}});
  // A backend up within the two seconds would make the close a late one.
  make_run().env = {{"STANDIN_START_DELAY_MS", "2500"}};
  const auto spawned = std::chrono::steady_clock::now();
  run->start();
  Display x;
  const unsigned long w = main_window(x);
  ASSERT_NE(w, 0u);
  x.request_close(w);
  const auto sent = std::chrono::steady_clock::now();
  const std::string refused = kEarlyClose;
  // Refused and logged, or honoured and the launcher ends.
  eventually([&] { return run->logged(refused) || run->child->wait_exit(0ms); }, 30s);
  const bool logged = run->logged(refused);
  if (!logged && sent - spawned >= 1800ms)
    GTEST_SKIP() << "the window took too long to appear to send a close within two seconds";
  EXPECT_TRUE(logged) << testing::PrintToString(run->log());

  EXPECT_FALSE(run->child->wait_exit(0ms)) << "an early close ended the launcher";
  EXPECT_TRUE(x.find_window(run->child->pid(), kWindowTitle, 1s));
  EXPECT_FALSE(run->logged_prefix("shutdown_app: "));
  // Nothing was stopped: the backend comes up and the page leaves the splash.
  wait_done();
  ASSERT_FALSE(run->backend_pids().empty());
  for (pid_t pid : run->backend_pids()) EXPECT_TRUE(alive(pid));
  const auto log = run->log();
  EXPECT_EQ(std::count(log.begin(), log.end(), refused), 1);

  x.request_close(w);
  expect_clean_stop("RunEvent::WindowEvent CloseRequested");
}

}  // namespace
}  // namespace e2e
