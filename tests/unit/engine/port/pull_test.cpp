/*
 * Checks pull_model and model_present against a test engine. pull_model publishes each progress
 * line of the engine's stream as a status message and logs the same text. It returns whether the
 * stream ended in success. model_present reads the engine's model list. Switches in each engine's
 * environment shape its answers, and the fixture's fast set keeps pulls short.
 */
#include <gtest/gtest.h>

#include "engine/model.h"
#include "engine/presence.h"
#include "engine_test_support.h"
#include "fakes/test_app.h"

namespace {

struct PullTest : ::testing::Test {
  test::EnvRestore env;
  fake::TestApp t;
  fake::TempDir models;
  // Pull lines come 1 ms apart, four per layer.
  platform::env::Vars fast{{"STANDIN_OLLAMA_PULL_INTERVAL_MS", "1"}, {"STANDIN_OLLAMA_PULL_LINES", "4"}};

  // Status messages in the order sent.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& s : test::sent_statuses(t.host)) out.push_back(s["message"]);
    return out;
  }
};

TEST_F(PullTest, ProgressIsLoggedAndPublishedUntilSuccess) {
  test::RunningEngine engine(models.path, fast);
  ASSERT_TRUE(engine.ready);
  const std::string model = "hf.co/acct/Repo-GGUF:Q4_K_M";
  ASSERT_FALSE(engine::model_present(model));
  // pull_model does not set this field; it is checked below to survive each status the pull
  // publishes.
  t.state.app_status.value.status.backendUrl = "http://127.0.0.1:7860/";

  EXPECT_TRUE(engine::pull_model(t.app, model));

  const auto sent = test::sent_statuses(t.host);
  ASSERT_GE(sent.size(), 5u);
  EXPECT_EQ(sent.front()["message"], "Preparando el modelo (pulling manifest)...");
  EXPECT_EQ(sent.back()["message"], "Preparando el modelo (success)...");
  // The closing success status carries no percentage.
  EXPECT_EQ(sent.back()["percent"], -1);
  std::vector<int> percents;
  for (const auto& s : sent) {
    EXPECT_EQ(s["phase"], "downloading");
    EXPECT_EQ(s["backendUrl"], "http://127.0.0.1:7860/");  // other fields stay
    const std::string m = s["message"];
    // This is a starts-with test. Only progress messages carry a percentage, and the text must
    // show the same number as the status's percent field.
    if (m.rfind("Descargando el modelo - ", 0) == 0) {
      percents.push_back(s["percent"]);
      EXPECT_EQ(m, "Descargando el modelo - " + std::to_string(percents.back()) + "%");
    }
  }
  // 4 lines per layer: 0 (no `completed`, so no percentage), 25, 50, 75.
  EXPECT_EQ(percents, (std::vector<int>{24, 49, 74, 24, 49, 74}));
  // Each published message is also logged, in the same order.
  EXPECT_EQ(t.log_lines(), messages());
  EXPECT_TRUE(engine::model_present(model));
  // A name without its tag does not count as present.
  EXPECT_FALSE(engine::model_present("hf.co/acct/Repo-GGUF"));
}

TEST_F(PullTest, ReferenceIsSentAsAJsonString) {
  test::RunningEngine engine(models.path, fast);
  ASSERT_TRUE(engine.ready);
  // Inserted unescaped, this name would break the request body.
  const std::string odd = "we\"ird\\name:tag";
  // The engine lists the name back unchanged, so the request body carried it intact.
  EXPECT_TRUE(engine::pull_model(t.app, odd));
  EXPECT_TRUE(engine::model_present(odd));
}

TEST_F(PullTest, FailuresReturnFalse) {
  struct Case {
    const char* what;
    platform::env::Vars switches;
    std::string model;
    std::vector<std::string> published;  // nothing checked when empty and `any` is set
    bool any;
  };
  const std::vector<Case> cases = {
      {"unknown model", {{"STANDIN_OLLAMA_UNKNOWN_MODELS", "nope:1b"}}, "nope:1b",
       {"Preparando el modelo (pulling manifest)..."}, false},
      {"answer 404", {{"STANDIN_OLLAMA_PULL_STATUS", "404"}}, "m:1b", {}, false},
      {"error line", {{"STANDIN_OLLAMA_PULL_ERROR", "1"}}, "m:1b", {}, true},
      {"cut stream", {{"STANDIN_OLLAMA_PULL_CUT", "1"}}, "m:1b", {}, true},
  };
  for (const auto& c : cases) {
    // A new app for each case keeps one case's statuses and log lines out of the next.
    fake::TestApp app;
    auto switches = fast;
    switches.insert(switches.end(), c.switches.begin(), c.switches.end());
    // The engine lives until the end of the iteration, so the next case's engine finds the port
    // free.
    test::RunningEngine engine(models.path, switches);
    ASSERT_TRUE(engine.ready) << c.what;
    EXPECT_FALSE(engine::pull_model(app.app, c.model)) << c.what;
    std::vector<std::string> published;
    for (const auto& s : test::sent_statuses(app.host)) published.push_back(s["message"]);
    // For the error line and the cut stream, only the absence of the success message is checked,
    // since what comes before it is not fixed.
    if (c.any) {
      EXPECT_FALSE(published.empty()) << c.what;
      for (const auto& m : published) EXPECT_NE(m, "Preparando el modelo (success)...") << c.what;
    } else {
      // An unknown model publishes only the manifest line, and a 404 answer publishes nothing.
      EXPECT_EQ(published, c.published) << c.what;
    }
    EXPECT_EQ(app.log_lines(), published) << c.what;
    EXPECT_FALSE(engine::model_present(c.model)) << c.what;
  }
}

TEST_F(PullTest, NoEngineLeavesStatusAlone) {
  ASSERT_FALSE(test::RunningEngine::port_answers());
  EXPECT_FALSE(engine::pull_model(t.app, "m:1b"));
  // With no engine, nothing is published or logged, so the status the app showed stays as it was.
  EXPECT_TRUE(test::sent_statuses(t.host).empty());
  EXPECT_TRUE(t.log_lines().empty());
}

TEST_F(PullTest, PresenceFollowsTheEnginesList) {
  test::RunningEngine engine(models.path, {{"STANDIN_OLLAMA_PRELOAD", "llama3.2:3b-instruct,qwen:7b"}});
  ASSERT_TRUE(engine.ready);
  // A listed name with -instruct after the asked tag counts as present; a missing tag or a change
  // of case does not.
  EXPECT_TRUE(engine::model_present("llama3.2:3b"));
  EXPECT_TRUE(engine::model_present("qwen:7b"));
  EXPECT_FALSE(engine::model_present("qwen"));
  EXPECT_FALSE(engine::model_present("QWEN:7b"));
}

}  // namespace
