#include "engine/discovery.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/engine_address.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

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

// Links count as what they lead to; what cannot be read counts as neither.
bool is_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

bool is_ollama_exe(const std::string& path) { return is_file(path) && named_like_exe(platform::last_component(path)); }

std::optional<std::string> find_ollama_exe_recursive(const std::string& folder, std::uint8_t depth) {
  if (depth == 0) return std::nullopt;
  std::optional<std::string> found;
  std::vector<std::string> subfolders;
  // A read of the listing that fails is skipped: it must not hide an engine
  // listed after it.
  const bool listed = platform::list_folder(folder, [&](const std::string& name) {
    const std::string path = platform::join_path(folder, name);
    if (is_ollama_exe(path)) {
      found = path;
      return false;
    }
    if (is_folder(path)) subfolders.push_back(path);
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
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return std::nullopt;
  for (const char* sub : {"", "bin", "Ollama"}) {
    const std::string dir = *sub ? platform::join_path(folder, sub) : folder;
    const std::string candidate = platform::join_path(dir, kExeName);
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
