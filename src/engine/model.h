#pragma once
#include <string>
#include <vector>

#include "shell/app_state.h"
#include "shell/config.h"

namespace engine {

// The model reference for this machine's installed memory.
std::string model_for_ram();

// The same choice for `gib` GiB of memory: the first tier whose bound is
// above 0 and above `gib` (both strict), else the last tier, else
// "llama3.2:3b" for an empty list.
std::string model_for_gib(const std::vector<shell::Tier>& tiers, double gib);

// Whether the engine's API answers GET /api/tags with 200 within 3 seconds.
bool ollama_api_ready();

// Has the engine pull `model`, mirroring each progress line into the log and
// the status. True when the engine reported success.
bool pull_model(const shell::AppHandle& app, const std::string& model);

}  // namespace engine
