/*
 * Checks launcher::finish_ollama_bootstrap, which takes the backend port, checks the backend and
 * updates the shared AppStatus, the log lines and the statuses sent to the host. Each test starts
 * from a fresh fake::TestApp and reads the status back under its lock.
 */
#include <gtest/gtest.h>

#include "unit/engine/backend_standin.h"
#include "launcher/bootstrap.h"
#include "unit/engine/engine_test_support.h"
#include "fakes/test_app.h"

namespace {

// Lets a test preset status fields while holding app_status.mu.
void set_status(fake::TestApp& t, const std::function<void(shell::AppStatus&)>& f) {
  std::lock_guard lock(t.state.app_status.mu);
  f(t.state.app_status.value.status);
}

TEST(FinishOllamaBootstrap, ReadyBackendOpensTheApplication) {
  fake::TestApp t;
  test::BackendStandIn backend;
  // The stale backendError set here must be cleared by a successful finish.
  set_status(t, [](shell::AppStatus& s) { s.backendError = "old error"; });
  launcher::finish_ollama_bootstrap(t.app, backend.port());
  const auto s = test::current_status(t.state);
  EXPECT_TRUE(s.ollamaDone);
  EXPECT_TRUE(s.canContinue);
  EXPECT_EQ(s.phase, "ready");
  EXPECT_EQ(s.message, "Abriendo la aplicación...");
  EXPECT_EQ(s.percent, 100);
  EXPECT_EQ(s.backendUrl, "http://127.0.0.1:" + std::to_string(backend.port()) + "/");
  EXPECT_FALSE(s.backendError);
  const auto log = t.log_lines();
  EXPECT_EQ(log.front(), "== finish_ollama_bootstrap (post extra_models)");
  EXPECT_EQ(log.back(), "ollama_done=true; splash espera can_continue y luego location.replace('/')");
}

TEST(FinishOllamaBootstrap, EarlierReadyMarkingKeepsItsAddress) {
  fake::TestApp t;
  // free_port gives a port nothing listens on, so any probe there would fail.
  const std::uint16_t dead = static_cast<std::uint16_t>(test::free_port());
  set_status(t, [](shell::AppStatus& s) {
    s.canContinue = true;
    s.backendUrl = "http://127.0.0.1:7861/";
  });
  launcher::finish_ollama_bootstrap(t.app, dead);
  auto s = test::current_status(t.state);
  EXPECT_EQ(s.phase, "ready");
  // With canContinue already true and a backendUrl set, the phase still becomes ready and the
  // earlier address is kept; without a backendUrl, the address is built from the given port.
  EXPECT_EQ(s.backendUrl, "http://127.0.0.1:7861/");

  fake::TestApp u;
  set_status(u, [](shell::AppStatus& s) { s.canContinue = true; });
  launcher::finish_ollama_bootstrap(u.app, dead);
  EXPECT_EQ(test::current_status(u.state).backendUrl, "http://127.0.0.1:" + std::to_string(dead) + "/");
}

TEST(FinishOllamaBootstrap, UiNotReadyLogsTheProbeAndKeepsLoading) {
  fake::TestApp t;
  // With the UI reported not ready, the phase stays loading-ui, the old error is cleared without a
  // new one, and the probe text goes to last_probe and into the log line.
  test::BackendStandIn backend(/*ui_ready=*/false);
  set_status(t, [](shell::AppStatus& s) { s.backendError = "old error"; });
  launcher::finish_ollama_bootstrap(t.app, backend.port());
  const auto s = test::current_status(t.state);
  EXPECT_TRUE(s.ollamaDone);
  EXPECT_FALSE(s.canContinue);
  EXPECT_EQ(s.phase, "loading-ui");
  EXPECT_EQ(s.message, "Cargando la aplicación...");
  EXPECT_EQ(s.percent, -1);
  EXPECT_FALSE(s.backendUrl);
  EXPECT_FALSE(s.backendError);
  std::string probe;
  {
    std::lock_guard lock(t.state.last_probe.mu);
    probe = t.state.last_probe.value;
  }
  ASSERT_FALSE(probe.empty());
  const auto log = t.log_lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "UI aun no lista (se sigue esperando, sin mostrar el error): " + probe),
            log.end());
  const auto sent = test::sent_statuses(t.host);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back()["ollamaDone"], true);
  EXPECT_EQ(sent.back()["phase"], "loading-ui");
}

}  // namespace
