#pragma once
#include <cstdint>

#include "shell/app_state.h"

namespace launcher {

// Thread body: makes sure an engine runs, waits for the backend, pulls the
// model when it is missing, pulls the extra models, and sets ollamaDone.
// Ends early, without finishing, when it sees the shutdown flag before the
// model step.
void ollama_bootstrap_thread(shell::AppHandle app, std::uint16_t port);

// The last step: one more ready marking of the backend, then ollamaDone and
// the phase that tells the page whether it may leave.
void finish_ollama_bootstrap(const shell::AppHandle& app, std::uint16_t port);

}  // namespace launcher
