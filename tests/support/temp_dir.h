#pragma once
// A fresh temporary folder for one test, removed with its content by the
// destructor. Header-only, so that every kind of test can use it without
// linking anything of the launcher's.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

struct TempDir {
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "tessaryn-test-XXXXXX").string();
    char* made = ::mkdtemp(templ.data());
    path = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

}  // namespace testsupport
