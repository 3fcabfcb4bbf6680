#pragma once
#include <cstdint>
#include <string>

#include "shell/app_state.h"

namespace backend {

struct ProbeResult {
  std::string detail;  // "health 200 + HTML en /" on success, else the first step that failed
  bool ok = false;
};

// GET /api/health, then /api/desktop-ui, then /; the first step that decides
// ends the probe. Changes no state; logs only the desktop-ui body.
ProbeResult probe_backend(std::uint16_t port);

// Up to 120 attempts at /api/health, 500 ms apart; false at once on shutdown.
bool wait_backend_health(const shell::AppHandle& app, std::uint16_t port);

// Sets backendUrl and canContinue and clears backendError; when ollamaDone
// holds, also phase "ready", percent 100 and the opening message.
void mark_backend_ready(const shell::AppHandle& app, std::uint16_t port);

// Probes, stores the detail in LastProbe, logs it, and marks the backend
// ready when the probe succeeds. Returns the probe's ok flag.
bool try_mark_backend_ready(const shell::AppHandle& app, std::uint16_t port);

}  // namespace backend
