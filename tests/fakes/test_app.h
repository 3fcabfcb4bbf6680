#pragma once
// A launcher's state on the fake host, with APPDATA pointing at a fresh
// temporary folder, so every test has its own data folder.
#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "support/temp_dir.h"
#include "shell/app_state.h"

namespace fake {

struct TestApp {
  TestApp();
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  host::Host host;
  shell::AppState state;
  shell::AppHandle app{&host, &state};
  std::string root;      // the temporary folder, APPDATA
  std::string data_dir;  // root/Tessaryn

  // The log's lines, without their line feeds; empty when there is no log.
  std::vector<std::string> log_lines() const;
  std::string read_file(const std::string& path) const;
};

using TempDir = testsupport::TempDir;

}  // namespace fake
