#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "host/host.h"
#include "platform/result.h"
#include "shell/app_state.h"

namespace shell {

// Moves the main window once to the backend's copy of the splash page, on the
// main thread. Success means only that the move was handed over. Any thread.
platform::Failure open_splash_on_backend(const AppHandle& app, std::uint16_t port);

// Navigates the main window to `url`. Main thread.
platform::Failure navigate_main_window(const AppHandle& app, const std::string& url);

// The window labelled "main" with its one web view, or nothing.
std::optional<host::Window> get_main_webview_window(const AppHandle& app);

}  // namespace shell
