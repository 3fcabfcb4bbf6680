#pragma once
// The last source of the engine: download the release archive, check it
// against the publisher's checksum list, unpack it into runtime and start it.
#include <string>
#include <vector>

#include "shell/app_state.h"

namespace engine {

struct ReleaseCandidate {
  std::string url;           // download address of the archive
  std::string archive_name;  // its file name in the download folder
};

// The built-in candidates: this platform's archive at the release host.
std::vector<ReleaseCandidate> release_candidates();

// What an install cut short left in the engine folder, put in order at a
// later start, whether or not that start installs: an engine set aside for
// the swap goes back to runtime when runtime is missing, and the staging
// folder and what was set aside beside a runtime are removed. Logs what it
// did.
void clear_install_leftovers();

// Tries the built-in candidates in order; reports through the status, the
// log and start_ollama_serve.
void install_portable_ollama(const shell::AppHandle& app);
void install_portable_ollama(const shell::AppHandle& app, const std::vector<ReleaseCandidate>& candidates);

}  // namespace engine
