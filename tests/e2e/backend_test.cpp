// The backend's faults: missing, never healthy, crashing while it runs; its
// preferred ports all taken; a data folder that cannot be written. The
// launcher goes on through each of them and still stops cleanly.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "e2e_case.h"
#include "unit/backend/ports/port_holders.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class E2eBackend : public LauncherCase {
 protected:
  bool navigated_anywhere() { return run->logged_prefix("WebView navigate OK -> ").has_value(); }
};

TEST_F(E2eBackend, MissingBackendIsReportedAndTheLauncherGoesOn) {
  start_engine({{"STANDIN_OLLAMA_PRELOAD", expected_model()}});
  make_run(/*with_backend=*/false).start();
  Display x;
  ASSERT_NE(main_window(x), 0u);

  auto spawn = run->wait_log_prefix("spawn error: ", 30s);
  ASSERT_TRUE(spawn) << testing::PrintToString(run->log());
  auto reported = run->status->wait_for([](const Status& s) { return s.backendError.has_value(); }, 30s);
  ASSERT_TRUE(reported) << describe(run->status->history());
  EXPECT_EQ(*reported->backendError, "No se pudo iniciar el servidor: " + spawn->substr(13));
  // The engine side goes on all the same.
  EXPECT_TRUE(run->wait_log("Ollama del sistema ya responde en :11434 (no se detendra al cerrar)", 30s));
  EXPECT_FALSE(navigated_anywhere());

  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested");
  EXPECT_FALSE(run->logged_prefix("kill_backend_child")) << testing::PrintToString(run->log());
}

// The health wait lasts about a minute; meanwhile the model is pulled with
// the progress on the embedded splash page, which the window never leaves.
TEST_F(E2eBackend, NeverHealthyBackendLeavesTheSplashLoading) {
  start_engine({{"STANDIN_OLLAMA_PULL_LAYERS", "1"},
                {"STANDIN_OLLAMA_PULL_LINES", "20"},
                {"STANDIN_OLLAMA_PULL_INTERVAL_MS", "250"}});
  make_run().env = {{"STANDIN_HEALTH_STATUS", "503"}};
  run->start();
  Display x;
  const unsigned long w = main_window(x);
  ASSERT_NE(w, 0u);
  const auto g = x.geometry(w);
  ASSERT_TRUE(g);

  EXPECT_TRUE(run->wait_log("ERROR: /api/health no respondio; sidecar caido (revise traceback en este log)", 150s))
      << testing::PrintToString(run->log());
  EXPECT_TRUE(run->status->wait_for(
      [](const Status& s) {
        return s.phase == "loading-ui" && s.message == "Cargando la aplicación..." && s.percent == -1 &&
               !s.backendError;
      },
      30s))
      << describe(run->status->history());

  auto halfway = run->status->wait_for(
      [](const Status& s) { return s.phase == "downloading" && s.percent >= 20 && s.percent <= 70; }, 60s);
  ASSERT_TRUE(halfway) << describe(run->status->history());
  // The embedded page has the record from the "status" event at once, or
  // from its next poll within two seconds.
  EXPECT_TRUE(x.wait_colour_in(*g, kSplashPercent, 30s)) << "the embedded splash shows no percentage";
  EXPECT_TRUE(screenshot("", *g, "embedded-splash-progress.png"));
  EXPECT_EQ(x.pixel(g->x + 6, g->y + 6), kSplashBackground);

  auto finished = run->status->wait_for([](const Status& s) { return s.ollamaDone; }, 60s);
  ASSERT_TRUE(finished) << describe(run->status->history());
  EXPECT_EQ(finished->phase, "loading-ui");
  EXPECT_EQ(finished->message, "Cargando la aplicación...");
  EXPECT_FALSE(finished->canContinue);
  EXPECT_TRUE(run->logged_prefix("UI aun no lista (se sigue esperando, sin mostrar el error): GET /api/health "))
      << testing::PrintToString(run->log());
  EXPECT_FALSE(navigated_anywhere());

  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested");
}

// The backend dies after it answered, leaving a worker that holds its port
// and its output: the launcher ends the worker too and frees the port while
// it goes on running.
TEST_F(E2eBackend, CrashedBackendIsCleanedUpWhileTheLauncherRuns) {
  start_engine({{"STANDIN_OLLAMA_PRELOAD", expected_model()}});
  make_run().env = {{"STANDIN_CRASH_AFTER_MS", "4000"}, {"STANDIN_GRANDCHILD", "1"}};
  run->start();
  Display x;
  ASSERT_NE(main_window(x), 0u);
  ASSERT_TRUE(run->wait_log_prefix("Puerto backend elegido: ", 30s));
  const std::uint16_t port = *run->backend_port();
  EXPECT_TRUE(run->wait_log("WebView navigate OK -> http://127.0.0.1:" + std::to_string(port) + "/__splash/", 30s))
      << testing::PrintToString(run->log());
  // The bundle, its server and the server's worker.
  ASSERT_TRUE(eventually([&] { return run->backend_pids().size() == 3; }, 30s));
  const auto pids = run->backend_pids();

  EXPECT_TRUE(run->wait_log("sidecar backend: canal de eventos cerrado (proceso terminó?)", 30s))
      << testing::PrintToString(run->log());
  EXPECT_TRUE(run->wait_log("kill_backend_child: OK", 30s)) << testing::PrintToString(run->log());
  for (pid_t pid : pids) EXPECT_FALSE(alive(pid)) << "backend process " << pid;
  EXPECT_FALSE(http_status(port, "/api/health"));
  EXPECT_TRUE(port_free(port));
  EXPECT_FALSE(run->child->wait_exit(0ms)) << "the launcher ended with its backend";
  EXPECT_FALSE(run->logged_prefix("shutdown_app: "));

  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested");
}

TEST_F(E2eBackend, TakenPreferredPortsGiveTheBackendASystemPort) {
  start_engine({{"STANDIN_OLLAMA_PRELOAD", expected_model()}});
  std::vector<std::unique_ptr<test_ports::Holder>> held;
  for (std::uint16_t p = kFirstBackendPort; p <= kLastBackendPort; ++p) {
    held.push_back(std::make_unique<test_ports::Holder>(p));
    ASSERT_GE(held.back()->fd, 0) << "cannot hold port " << p;
  }
  make_run().start();
  Display x;
  ASSERT_NE(main_window(x), 0u);
  ASSERT_TRUE(run->wait_log_prefix("Puerto backend elegido: ", 30s));
  const std::uint16_t port = *run->backend_port();
  EXPECT_TRUE(port < kFirstBackendPort || port > kLastBackendPort) << port;
  ASSERT_TRUE(eventually([&] { return run->backend_env("PORT").has_value(); }, 30s));
  EXPECT_EQ(run->backend_env("PORT"), std::to_string(port));
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(run->wait_log("WebView navigate OK -> " + origin + "/__splash/", 30s))
      << testing::PrintToString(run->log());
  EXPECT_EQ(http_status(port, "/api/health"), 200);
  EXPECT_EQ(wait_done().backendUrl, origin + "/");

  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested");
}

// As root, mode bits do not stop writes; a file where the data folder must
// be does: no log, no status file, no web storage can be made there.
TEST_F(E2eBackend, UnwritableDataFolderDoesNotStopTheLauncher) {
  start_engine({{"STANDIN_OLLAMA_PULL_INTERVAL_MS", "20"}});
  make_run();
  { std::ofstream(run->data) << "not a folder\n"; }
  run->start();
  Display x;
  ASSERT_NE(main_window(x), 0u) << testing::PrintToString(run->child->lines());

  // The backend is started with that path, and answers.
  ASSERT_TRUE(eventually([&] { return run->backend_env("PORT").has_value(); }, 30s));
  EXPECT_EQ(run->backend_env("DATA_DIR"), run->data);
  const std::uint16_t port = *run->backend_port();
  EXPECT_TRUE(eventually([&] { return http_status(port, "/api/health") == 200; }, 30s));
  // The engine bootstrap goes on to the model.
  const std::string pull = "POST /api/pull {\"name\":\"" + expected_model() + "\"}";
  EXPECT_TRUE(eventually(
      [&] {
        auto r = engine->requests();
        return std::find(r.begin(), r.end(), pull) != r.end();
      },
      60s))
      << testing::PrintToString(engine->requests());
  EXPECT_FALSE(run->child->wait_exit(0ms));
  EXPECT_TRUE(fs::is_regular_file(run->data));
  EXPECT_EQ(hosttest::read_file(run->data), "not a folder\n");

  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested", /*has_log=*/false);
}

}  // namespace
}  // namespace e2e
