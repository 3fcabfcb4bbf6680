#include "backend/probes.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "fakes/test_app.h"
#include "unit/backend/standin.h"

namespace {

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ProbeBackend, DetailTextsOverTheStandInsBehaviours) {
  fake::TestApp t;
  // The detail quotes only the start of the JSON root body, cut mid-word, rather than the whole
  // answer.
  const std::string json_head =
      R"({"editor":"Tessaryn","modo":"prueba","descripción":"respuesta JSON en lugar de la página del editor; ñandú, acción, canc)";
  struct Case {
    const char* what;
    platform::env::Vars env;
    std::string detail;  // "{url}" stands for the health address
    bool ok;
  };
  // Only a 200 from /api/health counts as up. A 204 gives a plain status detail, and a 503 gives
  // an error detail naming the URL. A missing packaged UI is found by a literal text match on the
  // desktop-ui body: one space after the colon matches, but two spaces or a line break do not. A
  // 404 from that endpoint skips the check entirely. A root page with upper-case tags only fails
  // the HTML check.
  const Case cases[] = {
      {"working backend", {}, "health 200 + HTML en /", true},
      {"health 204 is not up", {{"STANDIN_HEALTH_STATUS", "204"}}, "GET /api/health status 204", false},
      {"health 503 is a failed request", {{"STANDIN_HEALTH_STATUS", "503"}},
       "GET /api/health error: {url}: status code 503", false},
      {"no packaged UI", {{"STANDIN_INDEX_EXISTS", "false"}},
       "sidecar sin app/index.html empaquetado (rebuild PyInstaller)", false},
      {"no packaged UI, one space", {{"STANDIN_DESKTOP_UI_BODY", R"({"indexExists": false})"}},
       "sidecar sin app/index.html empaquetado (rebuild PyInstaller)", false},
      {"two spaces are not recognised", {{"STANDIN_DESKTOP_UI_BODY", R"({"indexExists":  false})"}},
       "health 200 + HTML en /", true},
      {"a line break is not recognised", {{"STANDIN_DESKTOP_UI_BODY", "{\"indexExists\":\nfalse}"}},
       "health 200 + HTML en /", true},
      {"desktop-ui 404 is ignored", {{"STANDIN_DESKTOP_UI_STATUS", "404"}, {"STANDIN_INDEX_EXISTS", "false"}},
       "health 200 + HTML en /", true},
      {"root answers JSON: head of 120 characters", {{"STANDIN_ROOT", "json"}},
       "GET / status 200 (no HTML). head=" + json_head, false},
      {"upper-case HTML tag only", {{"STANDIN_ROOT", "upper"}},
       "GET / status 200 (no HTML). head=<HTML><BODY><H1>Tessaryn</H1></BODY></HTML>", false},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh server, so each runs on its own port with its own environment.
    standin::Server server(c.env);
    ASSERT_TRUE(server.wait_listening()) << c.what;
    auto r = backend::probe_backend(server.port);
    std::string expected = c.detail;
    // The URL is known only after the server has its port, so the placeholder is filled in here; 5
    // is the length of "{url}".
    if (auto at = expected.find("{url}"); at != std::string::npos) {
      expected.replace(at, 5, "http://127.0.0.1:" + std::to_string(server.port) + "/api/health");
    }
    EXPECT_EQ(r.detail, expected) << c.what;
    EXPECT_EQ(r.ok, c.ok) << c.what;
  }
}

TEST(ProbeBackend, NothingListeningAndTheDesktopUiLogLine) {
  fake::TestApp t;
  const std::uint16_t closed = standin::free_port();
  auto r = backend::probe_backend(closed);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.detail.rfind("GET /api/health error: ", 0), 0u) << r.detail;
  // A failed probe logs nothing itself. Only the desktop-ui body is logged, as the second half
  // shows.
  EXPECT_TRUE(t.log_lines().empty()) << "only the desktop-ui body is logged";

  standin::Server server(platform::env::Vars{{"STANDIN_DESKTOP_UI_BODY", R"({"indexExists":true,"version":"prueba"})"}});
  ASSERT_TRUE(server.wait_listening());
  ASSERT_TRUE(backend::probe_backend(server.port).ok);
  EXPECT_EQ(t.log_lines(), std::vector<std::string>{R"(/api/desktop-ui: {"indexExists":true,"version":"prueba"})"});
}

TEST(WaitBackendHealth, SucceedsWithTheUpLine) {
  fake::TestApp t;
  standin::Server server(platform::env::Vars{});
  ASSERT_TRUE(server.wait_listening());
  standin::SleepSeam sleeps;
  // The server is up at the first attempt, giving one line and no sleep.
  EXPECT_TRUE(backend::wait_backend_health(t.app, server.port));
  EXPECT_EQ(t.log_lines(), std::vector<std::string>{"GET /api/health 200 — sidecar arriba"});
  EXPECT_EQ(sleeps.count(), 0);
}

TEST(WaitBackendHealth, GivesUpAfter120AttemptsEachFollowedByASleep) {
  fake::TestApp t;
  standin::Server server(platform::env::Vars{{"STANDIN_HEALTH_STATUS", "204"}});
  ASSERT_TRUE(server.wait_listening());
  standin::SleepSeam sleeps;
  EXPECT_FALSE(backend::wait_backend_health(t.app, server.port));
  // Each of the 120 attempts is followed by a 500 ms sleep, the last one included, and each logs
  // the same status line.
  EXPECT_EQ(sleeps.count(), 120);
  EXPECT_EQ(sleeps.asked_total.front(), std::chrono::milliseconds(500));
  auto lines = t.log_lines();
  EXPECT_EQ(lines.size(), 120u);
  EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), [](auto& l) { return l == "GET /api/health status 204"; }));
}

TEST(WaitBackendHealth, ShutdownEndsTheWaitAtTheNextAttempt) {
  fake::TestApp t;
  const std::uint16_t closed = standin::free_port();
  // Sleeps return at once, and the hook raises the shutdown flag on the third. The loop therefore
  // stops before a fourth probe, leaving three attempts logged.
  standin::SleepSeam sleeps(std::chrono::milliseconds(0), [&](int n) {
    if (n == 3) t.state.shutdown_state.store(true);
  });
  EXPECT_FALSE(backend::wait_backend_health(t.app, closed));
  EXPECT_EQ(sleeps.count(), 3);
  auto lines = t.log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("GET /api/health error: ", 0), 0u) << lines[0];
}

TEST(MarkBackendReady, KeepsTheEnginesPhaseUntilItIsDone) {
  fake::TestApp t;
  {
    std::lock_guard lock(t.state.app_status.mu);
    auto& s = t.state.app_status.value.status;
    s.phase = "downloading";
    s.message = "Descargando...";
    s.percent = 40;
    s.backendError = "antes";
  }
  // While the engine is not done, marking sets the URL and canContinue and clears backendError. It
  // keeps the engine's phase, message and percent.
  backend::mark_backend_ready(t.app, 7861);
  shell::AppStatus s;
  {
    std::lock_guard lock(t.state.app_status.mu);
    s = t.state.app_status.value.status;
  }
  EXPECT_EQ(s.backendUrl, "http://127.0.0.1:7861/");
  EXPECT_TRUE(s.canContinue);
  EXPECT_FALSE(s.backendError);
  EXPECT_EQ(s.phase, "downloading");
  EXPECT_EQ(s.message, "Descargando...");
  EXPECT_EQ(s.percent, 40);
  auto events = fake::events(t.host);
  ASSERT_EQ(events.size(), 1u);
  // A single event carries the same JSON as the stored status.
  EXPECT_EQ(events[0].second, shell::status_to_json(s));

  {
    std::lock_guard lock(t.state.app_status.mu);
    t.state.app_status.value.status.ollamaDone = true;
  }
  // Once ollamaDone is set, a second mark moves the status to ready at 100 percent with the
  // opening message.
  backend::mark_backend_ready(t.app, 7861);
  {
    std::lock_guard lock(t.state.app_status.mu);
    s = t.state.app_status.value.status;
  }
  EXPECT_EQ(s.phase, "ready");
  EXPECT_EQ(s.percent, 100);
  EXPECT_EQ(s.message, "Abriendo la aplicación...");
}

TEST(TryMarkBackendReady, StoresLogsAndMarks) {
  fake::TestApp t;
  standin::Server broken(platform::env::Vars{{"STANDIN_INDEX_EXISTS", "false"}});
  ASSERT_TRUE(broken.wait_listening());
  // A failing probe still stores its detail as last_probe and logs it, but does not mark the
  // backend ready.
  EXPECT_FALSE(backend::try_mark_backend_ready(t.app, broken.port));
  EXPECT_EQ(t.state.last_probe.value, "sidecar sin app/index.html empaquetado (rebuild PyInstaller)");
  EXPECT_TRUE(has_line(t.log_lines(),
                       "probe try_mark_backend_ready: sidecar sin app/index.html empaquetado (rebuild PyInstaller)"));
  EXPECT_FALSE(t.state.app_status.value.status.canContinue);

  standin::Server good(platform::env::Vars{});
  ASSERT_TRUE(good.wait_listening());
  EXPECT_TRUE(backend::try_mark_backend_ready(t.app, good.port));
  EXPECT_EQ(t.state.last_probe.value, "health 200 + HTML en /");
  EXPECT_EQ(t.log_lines().back(), "probe try_mark_backend_ready: health 200 + HTML en /");
  EXPECT_TRUE(t.state.app_status.value.status.canContinue);
  EXPECT_EQ(t.state.app_status.value.status.backendUrl, "http://127.0.0.1:" + std::to_string(good.port) + "/");
}

}  // namespace
