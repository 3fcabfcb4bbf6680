/*
 * Implements the shared fixture: SetUp skips a case when there is no display or a fixed port is
 * already taken, the start helpers create and keep the launcher run, the prior engine, the release
 * site and a private X server, and TearDown destroys them in a set order. The wait helpers attach
 * the launcher's output, log or status history to any failure. expect_clean_stop needs a run made
 * by make_run and started, and checks what the ended launcher left behind.
 */
#include "e2e_case.h"

#include <algorithm>
#include <filesystem>

namespace e2e {

namespace fs = std::filesystem;

void LauncherCase::SetUp() {
  // A missing DISPLAY or a busy port skips the case rather than failing it, since the launcher's
  // behaviour cannot be judged then.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)";
  std::vector<std::uint16_t> ports = {kEnginePort, kReleasePort};
  for (std::uint16_t p = kFirstBackendPort; p <= kLastBackendPort; ++p) ports.push_back(p);
  for (std::uint16_t p : ports)
    if (listening(p)) GTEST_SKIP() << "another program listens on 127.0.0.1:" << p << "; these runs need it free";
}

void LauncherCase::TearDown() {
  // The run ends first, so the launcher and whatever is left from its folder stop while the engine
  // and release site it may talk to still exist; the window manager ends before the X server it
  // runs on.
  run.reset();
  engine.reset();
  release_site.reset();
  own_wm.reset();
  own_xvfb.reset();
}

LauncherRun& LauncherCase::make_run(bool with_backend) {
  run = std::make_unique<LauncherRun>(with_backend);
  return *run;
}

Engine& LauncherCase::start_engine(Env extra) {
  engine = std::make_unique<Engine>(std::move(extra));
  EXPECT_TRUE(engine->ready()) << testing::PrintToString(engine->child->lines());
  return *engine;
}

void LauncherCase::start_release_site(const std::string& variant) {
  release_site = std::make_unique<Child>(
      std::vector<std::string>{TESSARYN_RELEASE_SERVER, std::to_string(kReleasePort), variant}, Env{});
  // The release server prints its port alone on a line once it serves; until then this waits, for
  // at most 20 s.
  auto line = release_site->wait_line([](const std::string& s) { return s == std::to_string(kReleasePort); }, 20s);
  ASSERT_TRUE(line) << testing::PrintToString(release_site->lines());
}

std::string LauncherCase::start_own_display(bool with_window_manager) {
  if (!fs::exists("/usr/bin/Xvfb") || (with_window_manager && !fs::exists("/usr/bin/openbox"))) return "";
  // -displayfd 1 makes the X server choose a free display and write its number on standard output;
  // a line of digits such as 99 becomes the name :99.
  own_xvfb = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                               "-noreset"},
      Env{});
  auto number = own_xvfb->wait_line(
      [](const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), ::isdigit); }, 20s);
  if (!number) return "";
  const std::string display = ":" + *number;
  if (!with_window_manager) return Display(display).ok() ? display : "";
  own_wm = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/openbox"}, Env{{"DISPLAY", display}});
  Display x(display);
  // Polls every 100 ms, for up to 10 s, until the window manager has taken over the new display;
  // the empty name tells the caller the display could not be had.
  if (!x.ok() || !eventually([&] { return x.has_window_manager(); }, 10s, 100ms)) return "";
  return display;
}

unsigned long LauncherCase::main_window(Display& x) {
  EXPECT_TRUE(x.ok()) << "cannot open the X display";
  auto w = x.find_window(run->child->pid(), kWindowTitle, 30s);
  EXPECT_TRUE(w) << "no window; launcher output: " << testing::PrintToString(run->child->lines());
  return w.value_or(0);
}

Status LauncherCase::wait_done(std::chrono::milliseconds timeout) {
  // The recorder searches from the start of its history, so a matching version written before this
  // call is also found; on timeout an empty Status is returned after the failure is recorded.
  auto done = run->status->wait_for([](const Status& s) { return s.ollamaDone && s.canContinue; }, timeout);
  EXPECT_TRUE(done) << "statuses:" << describe(run->status->history())
                    << "\nlog: " << testing::PrintToString(run->log());
  return done.value_or(Status{});
}

void LauncherCase::expect_clean_stop(const std::string& reason, bool has_log, int exit_code) {
  ASSERT_TRUE(run && run->child);
  auto code = run->child->wait_exit(60s);
  ASSERT_TRUE(code) << "the launcher did not end; log: " << testing::PrintToString(run->log());
  EXPECT_EQ(*code, exit_code) << testing::PrintToString(run->child->lines());

  const auto log = run->log();
  if (has_log) {
    // Only the first shutdown line is judged, so the reason checked is that of the first shutdown
    // even if more are logged.
    auto first = std::find_if(log.begin(), log.end(), [](auto& s) { return s.rfind("shutdown_app: ", 0) == 0; });
    ASSERT_NE(first, log.end()) << testing::PrintToString(log);
    EXPECT_EQ(*first, "shutdown_app: " + reason);
    EXPECT_TRUE(run->logged("shutdown_app: procesos propios terminados y puertos liberados"))
        << testing::PrintToString(log);
    // The keeper ran all along and was ended by the shutdown itself.
    EXPECT_FALSE(run->logged_prefix("WARN: sin guardian de procesos")) << testing::PrintToString(log);
  }

  // The launcher waited for its children before it ended, so nothing of
  // theirs may be left by now.
  EXPECT_EQ(processes_under(run->root.path), std::vector<pid_t>{}) << "left running from " << run->root.path;
  for (pid_t pid : run->backend_pids()) EXPECT_FALSE(alive(pid)) << "backend process " << pid;
  // The backend port is checked only when the backend wrote pids; a run without a backend has no
  // port to free.
  if (auto port = run->backend_port(); port && !run->backend_pids().empty()) {
    EXPECT_TRUE(port_free(*port)) << "backend port " << *port << " still taken";
  }

  if (auto pid = run->started_engine_pid()) {
    EXPECT_FALSE(alive(*pid)) << "engine " << *pid;
    // An engine that ended by itself is not claimed, and not stopped.
    const bool ended_early = run->logged_prefix("Ollama (pid " + std::to_string(*pid) + ") termino").has_value();
    // The engine's stop must appear in the log exactly when the engine did not end on its own
    // first.
    EXPECT_EQ(run->logged("kill_ollama_child: OK"), !ended_early) << testing::PrintToString(log);
  }
  if (engine) {
    EXPECT_TRUE(engine->ready()) << "the engine that ran before the launcher was stopped";
    EXPECT_FALSE(run->logged_prefix("kill_ollama_child")) << testing::PrintToString(log);
  } else {
    EXPECT_TRUE(port_free(kEnginePort)) << "engine port still taken";
  }
}

}  // namespace e2e
