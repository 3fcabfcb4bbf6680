#include "engine/discovery.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/engine_address.h"
#include "engine/pause.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "platform/text.h"
#include "shell/log.h"

namespace engine {
namespace {

constexpr std::uint8_t kSearchDepth = 5;
// The version test's own limit: an engine that runs answers within a second.
constexpr std::chrono::milliseconds kVersionLimit = std::chrono::seconds(30);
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

// "30 s", or "250 ms" for a limit that tests cut short.
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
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
  // The engine asks the server at OLLAMA_HOST for its version, with no time
  // limit, before it answers. The user's host may be a machine that is
  // switched off, and whatever holds 11434 may take the question and never
  // answer; a port held here, where nothing can listen, refuses at once.
  // Without such a port the limit below still holds.
  auto refusing = platform::RefusingPort::hold();
  cmd.env = {{"OLLAMA_HOST", refusing.ok() ? "127.0.0.1:" + std::to_string(refusing->port()) : kEngineHost}};
  cmd.in = platform::Stdio::Inherit;
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Null;
  const std::chrono::milliseconds limit = pauses()->limit_for(kVersionLimit);
  auto status = runs.run(std::move(cmd), limit);
  if (status.ok() && status->timed_out) {
    shell::append_log("binary_runs_version: " + platform::utf8_lossy(program) + " --version no termino en " +
                      duration_text(limit) + "; se detiene con su grupo de procesos");
  }
  return status.ok() && status->success();
}

}  // namespace engine
