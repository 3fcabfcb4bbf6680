#pragma once
// The fixture of the tests that start engines on 11434: nothing else may
// answer there, PATH holds only the system's folders, the environment is
// restored afterwards and an engine the test left recorded is stopped.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "engine_test_support.h"
#include "fakes/test_app.h"
#include "platform/listeners.h"

namespace test {

struct EnginePortTest : ::testing::Test {
  EnvRestore env;
  CountedPauses pauses;
  fake::TestApp t;
  fake::TempDir tmp;

  // Who holds the port, for the failure message: pid, state, parent, group
  // and command line.
  static std::string holders() {
    std::string out;
    auto pids = platform::listeners_on_port(11434);
    if (!pids.ok()) return pids.error();
    for (platform::Pid pid : *pids) {
      const std::string proc = "/proc/" + std::to_string(pid);
      std::ifstream stat(proc + "/stat"), cmd(proc + "/cmdline");
      std::string line((std::istreambuf_iterator<char>(stat)), {}), args((std::istreambuf_iterator<char>(cmd)), {});
      for (char& c : args) c = c == '\0' ? ' ' : c;
      // pid (comm) state ppid pgrp
      std::size_t end = line.rfind(')');
      for (int field = 0; field < 4 && end != std::string::npos; ++field) end = line.find(' ', end + 1);
      out += "\n  " + line.substr(0, end) + " | " + args;
    }
    return out;
  }

  void SetUp() override {
    ASSERT_FALSE(RunningEngine::port_answers()) << "something else serves 11434:" << holders();
    platform::env::set("PATH", "/usr/bin:/bin");
  }
  void TearDown() override { stop_recorded_engine(t.state); }
};

}  // namespace test
