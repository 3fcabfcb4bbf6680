#pragma once
// The fixture of the tests that start engines on 11434: nothing else may
// answer there, PATH holds only the system's folders, the environment is
// restored afterwards and an engine the test left recorded is stopped.
#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "fakes/test_app.h"

namespace test {

struct EnginePortTest : ::testing::Test {
  EnvRestore env;
  CountedPauses pauses;
  fake::TestApp t;
  fake::TempDir tmp;

  void SetUp() override {
    ASSERT_FALSE(RunningEngine::port_answers()) << "something else serves 11434";
    platform::env::set("PATH", "/usr/bin:/bin");
  }
  void TearDown() override { stop_recorded_engine(t.state); }
};

}  // namespace test
