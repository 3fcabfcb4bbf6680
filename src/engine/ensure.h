#pragma once
#include "shell/app_state.h"

namespace engine {

// Makes sure an engine answers on 127.0.0.1:11434: one already running (left
// alone), the portable copy in runtime, one on PATH, or a fresh download.
// Reports through the status, the log and OllamaState only.
void ensure_ollama(const shell::AppHandle& app);

}  // namespace engine
