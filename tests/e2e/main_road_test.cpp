// The main road: an engine already running, the backend beside the launcher,
// the model pulled with progress (or found present), the window moved to the
// backend's splash page and on to the editor.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "e2e_case.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class E2eMainRoad : public LauncherCase {
 protected:
  // Where the stand-in editor page shows its side bar.
  static std::pair<int, int> side_bar(const Geometry& g) { return {g.x + 20, g.y + g.height - 40}; }

  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& s : run->status->history())
      if (out.empty() || out.back() != s.phase) out.push_back(s.phase);
    return out;
  }
};

TEST_F(E2eMainRoad, ModelIsPulledWithProgressAndTheWindowEntersTheEditor) {
  // One layer, so the percentage only rises; slow enough to be seen.
  start_engine({{"STANDIN_OLLAMA_PULL_LAYERS", "1"},
                {"STANDIN_OLLAMA_PULL_LINES", "20"},
                {"STANDIN_OLLAMA_PULL_INTERVAL_MS", "250"}});
  const std::string model = expected_model();
  make_run().start();
  Display x;
  ASSERT_TRUE(x.ok());
  const unsigned long w = main_window(x);
  ASSERT_NE(w, 0u);
  const auto g = x.geometry(w);
  ASSERT_TRUE(g);

  ASSERT_TRUE(run->wait_log_prefix("Puerto backend elegido: ", 30s)) << testing::PrintToString(run->log());
  // Which of 7860 to 7863 depends on what earlier runs left in TIME_WAIT.
  const std::uint16_t port = *run->backend_port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(run->logged("sidecar env OLLAMA_URL=http://127.0.0.1:11434 OLLAMA_MODEL=" + model +
                          " (agentes deben usar este si su modelo no esta)"))
      << testing::PrintToString(run->log());
  EXPECT_TRUE(run->wait_log("WebView navigate OK -> " + origin + "/__splash/", 30s))
      << testing::PrintToString(run->log());

  auto halfway = run->status->wait_for(
      [](const Status& s) { return s.phase == "downloading" && s.percent >= 20 && s.percent <= 70; }, 60s);
  ASSERT_TRUE(halfway) << describe(run->status->history());
  EXPECT_EQ(halfway->message, "Descargando el modelo - " + std::to_string(halfway->percent) + "%");
  // The backend's copy of the page asks for the record every 400 ms.
  EXPECT_TRUE(x.wait_colour_in(*g, kSplashPercent, 30s)) << "the backend's splash shows no percentage";
  EXPECT_TRUE(screenshot("", *g, "main-road-backend-splash-progress.png"));

  const Status done = wait_done();
  EXPECT_EQ(done.phase, "ready");
  EXPECT_EQ(done.message, "Abriendo la aplicación...");
  EXPECT_EQ(done.percent, 100);
  EXPECT_EQ(done.backendUrl, origin + "/");
  EXPECT_FALSE(done.backendError);

  // The backend's splash page replaces itself with the editor.
  const auto [bx, by] = side_bar(*g);
  EXPECT_TRUE(wait_colour(x, bx, by, kEditorSideBar, 30s)) << std::hex << x.pixel(bx, by).value_or(0);
  EXPECT_TRUE(screenshot("", *g, "main-road-backend-root.png"));

  EXPECT_EQ(phases(), (std::vector<std::string>{"starting", "ollama", "downloading", "ready"}))
      << describe(run->status->history());
  std::vector<int> percents;
  for (const auto& s : run->status->history())
    if (s.phase == "downloading" && s.percent >= 0) percents.push_back(s.percent);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << testing::PrintToString(percents);
  EXPECT_GE(std::set<int>(percents.begin(), percents.end()).size(), 4u) << testing::PrintToString(percents);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(run->logged("Modelo " + model + " listo en /api/tags; chat debe usar este si el agente pide otro"));

  EXPECT_EQ(hosttest::read_file(run->engine_folder() + "/active_model.txt"), model);
  auto requests = engine->requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "POST /api/pull {\"name\":\"" + model + "\"}"), requests.end())
      << testing::PrintToString(requests);

  x.request_close(w);
  expect_clean_stop("RunEvent::WindowEvent CloseRequested");
}

TEST_F(E2eMainRoad, ModelAlreadyPresentIsNotPulledAgain) {
  const std::string model = expected_model();
  start_engine({{"STANDIN_OLLAMA_PRELOAD", model}});
  make_run().start();
  Display x;
  const unsigned long w = main_window(x);
  ASSERT_NE(w, 0u);

  const Status done = wait_done();
  EXPECT_EQ(done.phase, "ready");
  EXPECT_EQ(done.message, "Abriendo la aplicación...");
  auto history = run->status->history();
  EXPECT_TRUE(std::any_of(history.begin(), history.end(), [](const Status& s) {
    return s.phase == "ready" && s.message == "El modelo ya está en este equipo." && s.percent == 100;
  })) << describe(history);
  EXPECT_FALSE(std::any_of(history.begin(), history.end(), [](const Status& s) { return s.phase == "downloading"; }))
      << describe(history);
  EXPECT_TRUE(run->logged("Modelo " + model + " ya estaba descargado")) << testing::PrintToString(run->log());
  for (const auto& r : engine->requests()) EXPECT_EQ(r.rfind("POST /api/pull", 0), std::string::npos) << r;
  EXPECT_FALSE(fs::exists(run->engine_folder() + "/active_model.txt"));

  const auto g = x.geometry(w);
  ASSERT_TRUE(g);
  const auto [bx, by] = side_bar(*g);
  EXPECT_TRUE(wait_colour(x, bx, by, kEditorSideBar, 30s)) << std::hex << x.pixel(bx, by).value_or(0);

  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested");
}

}  // namespace
}  // namespace e2e
