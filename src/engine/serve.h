#pragma once
// Starting the engine server and the launcher's PATH rule.
#include <optional>
#include <string>

#include "shell/app_state.h"

namespace engine {

// Puts `folder` in front of the launcher's own PATH; PATH unset (or empty)
// becomes `folder` alone. No test for duplicates.
void prepend_to_path(const std::string& folder);

// Starts `exe` (or "ollama" from PATH when nothing is given) with "serve" in
// a process group of its own, records it in OllamaState and waits for its
// API: true when it answered within 40 attempts. Nothing is started once the
// shutdown has begun. An engine that ends during the wait is logged with its
// exit and taken out of OllamaState, and the wait ends. For a path, the
// launcher's PATH gets the executable's folder (and that folder's parent
// when it is named bin), and OLLAMA_HOST and OLLAMA_MODELS.
bool start_ollama_serve(const shell::AppHandle& app, const std::optional<std::string>& exe);

}  // namespace engine
