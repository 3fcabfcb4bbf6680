#pragma once
#include <cstdint>

#include "shell/app_state.h"

namespace engine {

// Thread body: makes sure an engine runs, waits for the backend, pulls the
// model when it is missing, pulls the extra models, and sets ollamaDone.
void ollama_bootstrap_thread(shell::AppHandle app, std::uint16_t port);

}  // namespace engine
