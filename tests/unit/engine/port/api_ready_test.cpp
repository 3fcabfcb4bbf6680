/*
 * Checks ollama_api_ready against engines the test starts on the engine's port. An engine counts
 * as ready only when it answers 200 within three seconds. The fixture restores the environment and
 * gives each engine an empty models folder.
 */
#include <gtest/gtest.h>

#include "engine/model.h"
#include "engine_test_support.h"
#include "fakes/test_app.h"

namespace {

struct ApiReadyTest : ::testing::Test {
  test::EnvRestore env;
  fake::TempDir models;
};

TEST_F(ApiReadyTest, NothingListeningIsNotReady) {
  // If another program holds the port, this assertion stops the test, so the false below comes
  // from an empty port.
  ASSERT_FALSE(test::RunningEngine::port_answers()) << "something else serves 11434";
  EXPECT_FALSE(engine::ollama_api_ready());
}

TEST_F(ApiReadyTest, OnlyStatus200IsReady) {
  {
    test::RunningEngine engine(models.path);
    ASSERT_TRUE(engine.ready);
    EXPECT_TRUE(engine::ollama_api_ready());
  }
  // 204 is also a success code, yet only 200 counts.
  for (const char* status : {"204", "500"}) {
    test::RunningEngine engine(models.path, {{"STANDIN_OLLAMA_TAGS_STATUS", status}});
    ASSERT_TRUE(engine.ready);
    EXPECT_FALSE(engine::ollama_api_ready()) << status;
  }
}

TEST_F(ApiReadyTest, AnswerAfterThreeSecondsIsNotReady) {
  test::RunningEngine slow(models.path, {{"STANDIN_OLLAMA_TAGS_DELAY_MS", "4000"}});
  ASSERT_TRUE(slow.ready);
  EXPECT_FALSE(engine::ollama_api_ready());
}

TEST_F(ApiReadyTest, EngineThatNeverAnswersIsNotReady) {
  test::RunningEngine silent(models.path, {{"STANDIN_OLLAMA_SILENT", "1"}});
  ASSERT_TRUE(silent.ready);
  EXPECT_FALSE(engine::ollama_api_ready());
}

}  // namespace
