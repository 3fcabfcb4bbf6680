#pragma once
#include <cstdint>

#include "platform/sidecar.h"
#include "shell/app_state.h"

namespace backend {

// The backend's output reader: copies every output line into the log, then,
// once the channel has closed, logs that and stops the backend with `port`.
void read_sidecar_events(shell::AppHandle app, platform::SidecarEvents events, std::uint16_t port);

}  // namespace backend
