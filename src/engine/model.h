#pragma once
#include <string>

#include "shell/app_state.h"

namespace engine {

// The model reference for this machine's installed memory.
std::string model_for_ram();

// Whether the engine's API answers GET /api/tags with 200 within 3 seconds.
bool ollama_api_ready();

// Has the engine pull `model`, mirroring each progress line into the log and
// the status. True when the engine reported success.
bool pull_model(const shell::AppHandle& app, const std::string& model);

}  // namespace engine
