#pragma once
// The two backend watcher threads started by the start-up hook.
#include <cstdint>

#include "shell/app_state.h"

namespace backend {

// Waits for /api/health, then moves the main window once to the backend's
// splash page; reports a backend that never answered, unless shutting down.
void watch_backend_health(shell::AppHandle app, std::uint16_t port);

// Probes every 500 ms, at most 3600 times, until the UI answers, then marks
// the backend ready. Ends at the first attempt that finds the shutdown flag.
void watch_backend_ui(shell::AppHandle app, std::uint16_t port);

}  // namespace backend
