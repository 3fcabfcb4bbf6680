#pragma once
#include "shell/app_state.h"

namespace launcher {

// The start-up hook, run once on the main thread after the main window exists:
// chooses the backend port, launches the backend, starts its output reader
// and the three worker threads. Never fails.
void setup_start_sidecar(const shell::AppHandle& app);

}  // namespace launcher
