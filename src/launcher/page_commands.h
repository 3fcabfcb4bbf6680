#pragma once
#include "host/host.h"
#include "shell/app_state.h"

namespace launcher {

// Answers the page commands current_status, navigate_to_backend,
// retry_backend and open_documentation. Returns false, answering nothing, for
// any other name; the host then rejects the call. Main thread.
bool invoke_handler(const shell::AppHandle& app, host::CommandCall& call);

}  // namespace launcher
