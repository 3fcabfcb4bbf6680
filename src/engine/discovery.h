#pragma once
// Finding the engine executable in a folder tree, and the version test.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/process.h"

namespace engine {

// `folder`/ollama, then bin/ollama, then Ollama/ollama; else the search
// below with depth 5. Nothing when the folder cannot be read.
std::optional<std::string> find_ollama_exe(const std::string& folder);

// Tests every entry of `folder` by name (listing order) before it searches
// any subfolder, depth first in listing order; depth 1 lists `folder` only.
// Links are followed; unreadable entries are skipped.
std::optional<std::string> find_ollama_exe_recursive(const std::string& folder, std::uint8_t depth);

// A regular file, links followed, named "ollama" with ASCII letters matched
// without case.
bool is_ollama_exe(const std::string& path);

// Runs `program` (a path, or a name looked up on the launcher's PATH) with
// "--version" among `runs`, its OLLAMA_HOST a loopback port where nothing
// listens, and waits for it up to 30 s; true when it exits with 0. A run
// still going then is ended with its process group, logged and false.
bool binary_runs_version(const std::string& program, platform::ToolRuns& runs);

}  // namespace engine
