#pragma once
#include <cstdint>

#include "platform/sidecar.h"
#include "shell/app_state.h"

namespace backend {

// The start-up hook, run once on the main thread after the main window exists:
// chooses the backend port, launches the backend, starts its output reader
// and the three worker threads. Never fails.
void setup_start_sidecar(const shell::AppHandle& app);

// The backend's output reader: copies every output line into the log, then,
// once the channel has closed, logs that and stops the backend with `port`.
void read_sidecar_events(shell::AppHandle app, platform::SidecarEvents events, std::uint16_t port);

}  // namespace backend
