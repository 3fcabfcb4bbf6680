#pragma once
#include "host/host.h"
#include "shell/app_state.h"

namespace launcher {

// Turns the run events that end the application into the orderly shutdown,
// and refuses a close of the main window early in start-up. Main thread.
void on_run_event(const shell::AppHandle& app, host::RunEvent& event);

// Ends the event loop with exit code 0, or the process when the loop cannot
// take the request any more.
void exit_app(const shell::AppHandle& app);

}  // namespace launcher
