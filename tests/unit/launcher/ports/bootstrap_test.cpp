/*
 * Drives launcher::ollama_bootstrap_thread against a test backend and checks what it reports: the
 * statuses sent to the host, the log lines, the pauses it takes and the active-model file. The
 * cases cover each way the engine is found: already running with the model, placed in the runtime
 * folder and missing the model, found on PATH with a pull that fails, and started but never
 * answering its API. run() calls the bootstrap on the test thread. expect_opened holds the final
 * state that each of the four non-shutdown cases reaches.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "unit/engine/backend_standin.h"
#include "launcher/bootstrap.h"
#include "engine/folders.h"
#include "engine/model.h"
#include "engine/presence.h"
#include "unit/engine/port/engine_port_test.h"

namespace fs = std::filesystem;

namespace {

struct BootstrapTest : test::EnginePortTest {
  test::BackendStandIn backend;
  // Computed once per test by engine::model_for_ram; every expected log line and file content
  // below is built from this value rather than from a literal name.
  const std::string model = engine::model_for_ram();
  // Active-model file: it holds the model name after a successful pull, keeps its earlier content
  // when the model was already present, and does not exist when the pull fails.
  const std::string active = t.data_dir + "/ollama/active_model.txt";

  void SetUp() override {
    EnginePortTest::SetUp();
    // Set before every test, so any pull in it runs with a 1 ms interval and 3 lines.
    platform::env::set("STANDIN_OLLAMA_PULL_INTERVAL_MS", "1");
    platform::env::set("STANDIN_OLLAMA_PULL_LINES", "3");
  }

  // Runs synchronously, so every assertion after it sees the bootstrap's finished effects.
  void run() { launcher::ollama_bootstrap_thread(t.app, backend.port()); }

  std::vector<std::string> messages() {
    std::vector<std::string> out;
    // Only the message field of each status, kept in the order the statuses were sent.
    for (const auto& s : test::sent_statuses(t.host)) out.push_back(s["message"]);
    return out;
  }
  bool logged(const std::string& line) {
    const auto log = t.log_lines();
    // Exact match: the whole log entry must equal the line, not merely contain it.
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // The same end state whether the pull succeeded, failed or was skipped: done, allowed to
  // continue, phase ready at 100 percent, no backend error, and both closing log lines.
  void expect_opened() {
    const auto s = test::current_status(t.state);
    EXPECT_TRUE(s.ollamaDone);
    EXPECT_TRUE(s.canContinue);
    EXPECT_EQ(s.phase, "ready");
    EXPECT_EQ(s.message, "Abriendo la aplicación...");
    EXPECT_EQ(s.percent, 100);
    EXPECT_FALSE(s.backendError);
    EXPECT_TRUE(logged("bootstrap Ollama terminado; la app continua sin reiniciar"));
    EXPECT_TRUE(logged("ollama_done=true; splash espera can_continue y luego location.replace('/')"));
  }
};

TEST_F(BootstrapTest, ShutdownBeforeTheStartPublishesNothing) {
  // With shutdown already set, the bootstrap returns before any event and before the opening
  // banner line.
  t.state.shutdown_state = true;
  run();
  EXPECT_TRUE(fake::events(t.host).empty());
  EXPECT_TRUE(t.log_lines().empty());
}

TEST_F(BootstrapTest, RunningEngineWithTheModelNeedsNoPull) {
  fake::TempDir models;
  // The engine is already listening with the model preloaded, so the bootstrap takes the path that
  // needs no pull.
  test::RunningEngine system(models.path, {{"STANDIN_OLLAMA_PRELOAD", model}});
  ASSERT_TRUE(system.ready);
  // Earlier content, used to show that the no-pull path leaves the active-model file untouched.
  test::write_text(active, "earlier");
  run();

  const auto m = messages();
  ASSERT_GE(m.size(), 4u);
  EXPECT_EQ(m[0], "Verificando el modelo...");
  EXPECT_EQ(m[1], "El motor local ya está en ejecución.");
  EXPECT_EQ(m[2], "El modelo ya está en este equipo.");
  const auto sent = test::sent_statuses(t.host);
  EXPECT_EQ(sent[2]["phase"], "ready");
  EXPECT_EQ(sent[2]["percent"], 100);
  for (const auto& s : sent) EXPECT_NE(s["phase"], "downloading");
  EXPECT_EQ(t.log_lines().front(), "== Tessaryn: bootstrap Ollama portable (sin MSI, sin reinicio) ==");
  EXPECT_TRUE(logged("Modelo " + model + " ya estaba descargado"));
  const auto p = pauses.pauses();
  // Exactly two waits on this path, 700 ms then 1800 ms, in that order; an extra or missing pause
  // fails the check.
  EXPECT_EQ(p, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(700), std::chrono::milliseconds(1800)}));
  EXPECT_EQ(test::read_text(active), "earlier");
  expect_opened();
  EXPECT_EQ(test::current_status(t.state).backendUrl, "http://127.0.0.1:" + std::to_string(backend.port()) + "/");
}

TEST_F(BootstrapTest, EngineFromRuntimePullsTheMissingModel) {
  // An executable in the runtime folder's bin subfolder with nothing preloaded, so the model is
  // missing and must be pulled.
  test::place_engine(engine::ollama_runtime_dir() + "/bin/ollama");
  run();

  const auto sent = test::sent_statuses(t.host);
  auto at = [&](const std::string& message) {
    return std::find_if(sent.begin(), sent.end(), [&](const auto& s) { return s["message"] == message; });
  };
  auto start = at("Descargando el modelo (solo la primera vez)...");
  ASSERT_NE(start, sent.end());
  EXPECT_EQ((*start)["phase"], "downloading");
  EXPECT_EQ((*start)["percent"], 0);
  auto done = at("El modelo está listo.");
  ASSERT_NE(done, sent.end());
  // Iterator order inside sent: the download start was sent before the ready message.
  EXPECT_LT(start, done);
  EXPECT_EQ((*done)["phase"], "downloading");
  EXPECT_EQ((*done)["percent"], 100);
  // A progress word from the pull is relayed inside parentheses in a status of its own.
  EXPECT_NE(at("Preparando el modelo (success)..."), sent.end());
  EXPECT_EQ(test::read_text(active), model);
  EXPECT_TRUE(logged("Modelo " + model + " listo en /api/tags; chat debe usar este si el agente pide otro"));
  EXPECT_TRUE(engine::model_present(model));
  expect_opened();
}

TEST_F(BootstrapTest, EngineFromPathWhosePullFails) {
  test::place_engine(tmp.path + "/tools/ollama");
  // Only the tools folder and system folders are on PATH, so the lookup finds the placed engine
  // there.
  platform::env::set("PATH", tmp.path + "/tools:/usr/bin:/bin");
  // The failing pull must produce a warning status with percent -1 and no active-model file.
  platform::env::set("STANDIN_OLLAMA_PULL_ERROR", "1");
  run();

  const auto sent = test::sent_statuses(t.host);
  auto warn = std::find_if(sent.begin(), sent.end(),
                           [](const auto& s) { return s["message"] == "No se pudo descargar el modelo."; });
  ASSERT_NE(warn, sent.end());
  EXPECT_EQ((*warn)["phase"], "warning");
  EXPECT_EQ((*warn)["percent"], -1);
  EXPECT_TRUE(logged("Arrancando Ollama del PATH (la app lo detendra al cerrar)"));
  EXPECT_FALSE(fs::exists(active));
  // The last step replaces the warning.
  expect_opened();
}

TEST_F(BootstrapTest, EngineWhoseApiNeverAnswersSkipsThePull) {
  test::place_engine(engine::ollama_runtime_dir() + "/ollama");
  // The engine starts but never listens, so the wait for /api/tags times out and the pull is
  // skipped.
  platform::env::set("STANDIN_OLLAMA_NO_LISTEN", "1");
  run();

  EXPECT_TRUE(logged("Ollama arranco pero /api/tags no respondio a tiempo"));
  const auto log = t.log_lines();
  auto skip = std::find(log.begin(), log.end(), "Omitiendo pull: API Ollama no disponible");
  ASSERT_NE(skip, log.end());
  // Guards the dereference below: the skip line must be followed directly by the finishing line.
  ASSERT_NE(skip + 1, log.end());
  EXPECT_EQ(*(skip + 1), "bootstrap Ollama terminado; la app continua sin reiniciar");
  for (const auto& s : test::sent_statuses(t.host)) EXPECT_NE(s["phase"], "downloading");
  expect_opened();
}

}  // namespace
