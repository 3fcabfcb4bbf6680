#include "engine/discovery.h"

#include <sys/stat.h>

#include <vector>

#include "engine/engine_address.h"
#include "platform/files.h"
#include "platform/process.h"
#include "shell/data_dir.h"

namespace engine {
namespace {

constexpr std::uint8_t kSearchDepth = 5;
constexpr std::string_view kExeName = "ollama";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool named_like_exe(std::string_view name) {
  if (name.size() != kExeName.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (ascii_lower(name[i]) != kExeName[i]) return false;
  }
  return true;
}

std::string_view last_component(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// stat, not lstat: a link counts as what it leads to.
bool stat_follow(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

}  // namespace

bool is_ollama_exe(const std::string& path) {
  struct stat st{};
  if (!stat_follow(path, st) || !S_ISREG(st.st_mode)) return false;
  return named_like_exe(last_component(path));
}

std::optional<std::string> find_ollama_exe_recursive(const std::string& folder, std::uint8_t depth) {
  if (depth == 0) return std::nullopt;
  std::optional<std::string> found;
  std::vector<std::string> subfolders;
  // A read of the listing that fails is skipped: it must not hide an engine
  // listed after it.
  const bool listed = platform::list_folder(folder, [&](const std::string& name) {
    const std::string path = shell::join_path(folder, name);
    if (is_ollama_exe(path)) {
      found = path;
      return false;
    }
    struct stat st{};
    if (stat_follow(path, st) && S_ISDIR(st.st_mode)) subfolders.push_back(path);
    return true;
  });
  if (!listed) return std::nullopt;
  if (found) return found;
  for (const auto& sub : subfolders) {
    if (auto found = find_ollama_exe_recursive(sub, static_cast<std::uint8_t>(depth - 1))) return found;
  }
  return std::nullopt;
}

std::optional<std::string> find_ollama_exe(const std::string& folder) {
  struct stat st{};
  if (!stat_follow(folder, st)) return std::nullopt;
  for (const char* sub : {"", "bin", "Ollama"}) {
    const std::string dir = *sub ? shell::join_path(folder, sub) : folder;
    const std::string candidate = shell::join_path(dir, kExeName);
    if (is_ollama_exe(candidate)) return candidate;
  }
  return find_ollama_exe_recursive(folder, kSearchDepth);
}

bool binary_runs_version(const std::string& program, platform::ToolRuns& runs) {
  platform::Command cmd;
  cmd.program = program;
  cmd.args = {"--version"};
  // The engine asks the server at OLLAMA_HOST for its version; the user's
  // own value may name another machine that is switched off, and the test
  // would then wait for the system's connect time-out.
  cmd.env = {{"OLLAMA_HOST", kEngineHost}};
  cmd.in = platform::Stdio::Inherit;
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Null;
  auto status = runs.run(std::move(cmd));
  return status.ok() && status->success();
}

}  // namespace engine
