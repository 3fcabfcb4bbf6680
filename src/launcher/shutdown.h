#pragma once
#include <string_view>

#include "shell/app_state.h"

namespace launcher {

// Stops every process the launcher started and waits until they are gone and
// their ports are free. The first call raises the shutdown flag; later calls
// only wait for stops still pending. Main thread.
void shutdown_app(const shell::AppHandle& app, std::string_view reason);

}  // namespace launcher
