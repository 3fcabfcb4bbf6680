#include "backend/watchers.h"

#include <algorithm>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/test_app.h"
#include "unit/backend/standin.h"

namespace {

// rfind at position 0 only compares the start of each line, so "xERROR" does not count as a match.
bool any_starts_with(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// The watcher writes this status from other threads, so it is read under its own mutex.
shell::AppStatus status_of(fake::TestApp& t) {
  std::lock_guard lock(t.state.app_status.mu);
  return t.state.app_status.value.status;
}

TEST(WatchBackendHealth, MovesTheWindowToTheBackendsSplash) {
  fake::TestApp t;
  standin::Server server(platform::env::Vars{});
  ASSERT_TRUE(server.wait_listening());
  // The watcher runs on its own thread here, so its window work must reach the host as a pending
  // task rather than run on the test thread.
  std::thread watcher(backend::watch_backend_health, t.app, server.port);
  watcher.join();
  // Handed to the main thread, which runs it on its next turn.
  EXPECT_EQ(fake::run_pending(t.host), 1u);
  const std::string splash = "http://127.0.0.1:" + std::to_string(server.port) + "/__splash/";
  EXPECT_EQ(fake::calls(t.host),
            (std::vector<std::string>{"navigate main " + splash, "show main", "focus main"}));
  auto lines = t.log_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "GET /api/health 200 — sidecar arriba");
  EXPECT_EQ(lines[1], "abriendo splash same-origin: " + splash);
}

TEST(WatchBackendHealth, NeverHealthyReportsAndSetsTheLoadingStatus) {
  fake::TestApp t;
  {
    std::lock_guard lock(t.state.app_status.mu);
    t.state.app_status.value.status.backendError = "No se pudo iniciar el servidor: x";
    t.state.app_status.value.status.ollamaDone = true;
  }
  standin::Server server(platform::env::Vars{{"STANDIN_HEALTH_STATUS", "503"}});
  ASSERT_TRUE(server.wait_listening());
  // Each sleep has no real wait, so every failing probe runs back to back, and the count pins how
  // many retries the watcher makes before it gives up.
  standin::SleepSeam sleeps;
  backend::watch_backend_health(t.app, server.port);
  EXPECT_EQ(sleeps.count(), 120);
  EXPECT_EQ(t.log_lines().back(), "ERROR: /api/health no respondio; sidecar caido (revise traceback en este log)");
  auto s = status_of(t);
  EXPECT_EQ(s.phase, "loading-ui");
  EXPECT_EQ(s.message, "Cargando la aplicación...");
  EXPECT_EQ(s.percent, -1);
  // The earlier backendError is cleared while the ollamaDone set above is kept, so the status is
  // updated rather than replaced.
  EXPECT_FALSE(s.backendError);
  EXPECT_TRUE(s.ollamaDone);
  EXPECT_TRUE(fake::calls(t.host).empty());
}

TEST(WatchBackendHealth, ShutdownEndsItWithoutAnErrorLine) {
  fake::TestApp t;
  // The system has just handed out this port and then freed it, so nothing is expected to listen
  // there and every probe fails.
  const std::uint16_t closed = standin::free_port();
  standin::SleepSeam sleeps(std::chrono::milliseconds(0), [&](int n) {
    if (n == 2) t.state.shutdown_state.store(true);
  });
  backend::watch_backend_health(t.app, closed);
  auto lines = t.log_lines();
  EXPECT_FALSE(any_starts_with(lines, "ERROR")) << lines.back();
  // The phase is still the initial one, so shutdown left the status untouched.
  EXPECT_EQ(status_of(t).phase, "starting");
  EXPECT_TRUE(fake::events(t.host).empty());
}

TEST(WatchBackendUi, MarksTheBackendReadyOnceTheUiAnswers) {
  fake::TestApp t;
  // Slow to start: the backend comes up only after the first probe has
  // failed and the watcher has slept.
  const std::uint16_t port = standin::free_port();
  // This stays empty until the first sleep starts the server on the chosen port, and being
  // optional it is still stopped when the test ends.
  std::optional<standin::Server> server;
  // Each sleep has 20 ms of real wait so the newly spawned backend can start listening between
  // probes.
  standin::SleepSeam sleeps(std::chrono::milliseconds(20), [&](int n) {
    if (n == 1) server.emplace(platform::env::Vars{}, port);
  });
  backend::watch_backend_ui(t.app, port);
  EXPECT_GT(sleeps.count(), 0);
  EXPECT_EQ(t.state.last_probe.value, "health 200 + HTML en /");
  EXPECT_EQ(t.log_lines().back(), "sidecar listo: health 200 + HTML en /");
  auto s = status_of(t);
  EXPECT_TRUE(s.canContinue);
  EXPECT_EQ(s.backendUrl, "http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(s.phase, "starting") << "the engine bootstrap is not done";
}

TEST(WatchBackendUi, ShutdownEndsItAndTheLastProbeStays) {
  fake::TestApp t;
  // Health answers, but the backend reports no packaged UI, so the UI watcher keeps retrying and
  // keeps that reason as its last probe.
  standin::Server server(platform::env::Vars{{"STANDIN_INDEX_EXISTS", "false"}});
  ASSERT_TRUE(server.wait_listening());
  standin::SleepSeam sleeps(std::chrono::milliseconds(0), [&](int n) {
    if (n == 4) t.state.shutdown_state.store(true);
  });
  backend::watch_backend_ui(t.app, server.port);
  // The flag set during the fourth sleep is seen before a fifth sleep begins.
  EXPECT_EQ(sleeps.count(), 4);
  EXPECT_EQ(t.state.last_probe.value, "sidecar sin app/index.html empaquetado (rebuild PyInstaller)");
  EXPECT_FALSE(status_of(t).canContinue);
  EXPECT_FALSE(any_starts_with(t.log_lines(), "ERROR"));
}

TEST(WatchBackendUi, GivesUpSilentlyAfter3600Attempts) {
  fake::TestApp t;
  const std::uint16_t closed = standin::free_port();
  // The port is closed and the sleeps are instant, so the watcher uses up its whole attempt budget
  // without logging or emitting events.
  standin::SleepSeam sleeps;
  backend::watch_backend_ui(t.app, closed);
  EXPECT_EQ(sleeps.count(), 3600);
  EXPECT_TRUE(t.log_lines().empty());
  EXPECT_TRUE(fake::events(t.host).empty());
  EXPECT_EQ(t.state.last_probe.value.rfind("GET /api/health error: ", 0), 0u);
}

}  // namespace
