/*
 * Gives each test its own data folder. make_root creates a unique temporary folder, APPDATA points
 * at it, and platform reports go to the shell log. The destructor restores owner permissions
 * before deleting the tree. log_lines and read_file read back what the code under test wrote.
 */
#include "fakes/test_app.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/environment.h"
#include "platform/report.h"
#include "shell/log.h"

namespace fake {

namespace {
std::string make_root() {
  std::string templ = (std::filesystem::temp_directory_path() / "tessaryn-app-XXXXXX").string();
  char* made = ::mkdtemp(templ.data());
  // mkdtemp returns null on failure, and then the root is left empty.
  return made ? made : "";
}
}  // namespace

TestApp::TestApp() : root(make_root()), data_dir(root + "/Tessaryn") {
  platform::env::set("APPDATA", root);
  // As main does: the platform layer's lines land in this app's log.
  platform::set_report_sink([](std::string_view line) { shell::append_log(line); });
}

TestApp::~TestApp() {
  std::error_code ec;
  // Restores owner permissions first, so remove_all can enter folders whose permissions a test
  // removed; errors from either call are ignored through `ec`.
  std::filesystem::permissions(root, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(root, ec);
}

std::vector<std::string> TestApp::log_lines() const {
  std::vector<std::string> lines;
  // A missing log gives a failed stream, so getline fails at once and the result is empty.
  std::ifstream in(data_dir + "/logs/ollama.log", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string TestApp::read_file(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace fake
