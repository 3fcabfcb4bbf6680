/*
 * Two thread bodies follow the backend after launch. One waits for the health endpoint and then
 * moves the main window to the backend's splash page. The other probes until the UI answers and
 * then marks the backend ready. Both check the shared shutdown flag, and the UI watcher also
 * records each probe's detail in the shared last-probe slot.
 */
#include "backend/watchers.h"

#include "backend/probes.h"
#include "backend/runtime.h"
#include "shell/log.h"
#include "shell/navigation.h"
#include "shell/status.h"

namespace backend {
namespace {
constexpr int kUiAttempts = 3600;
// 3600 attempts at 500 ms give the UI watcher a limit of about 30 minutes.
constexpr std::chrono::milliseconds kUiInterval{500};
}  // namespace

void watch_backend_health(shell::AppHandle app, std::uint16_t port) {
  if (wait_backend_health(app, port)) {
    if (auto err = shell::open_splash_on_backend(app, port)) shell::append_log("open_splash_on_backend: " + *err);
    return;
  }
  // During shutdown a failed wait returns here, before anything is logged or posted to the status.
  if (app.state->shutdown_state.load()) return;
  shell::append_log("ERROR: /api/health no respondio; sidecar caido (revise traceback en este log)");
  shell::update_status(app, [](shell::AppStatus& s) {
    s.phase = "loading-ui";
    s.message = "Cargando la aplicación...";
    s.percent = -1;
    s.backendError.reset();
  });
}

void watch_backend_ui(shell::AppHandle app, std::uint16_t port) {
  for (int attempt = 0; attempt < kUiAttempts; ++attempt) {
    if (app.state->shutdown_state.load()) return;
    ProbeResult r = probe_backend(port);
    {
      // The mutex is held only for the copy of the detail; the probe itself runs outside it.
      std::lock_guard lock(app.state->last_probe.mu);
      app.state->last_probe.value = r.detail;
    }
    if (r.ok) {
      shell::append_log("sidecar listo: " + r.detail);
      mark_backend_ready(app, port);
      return;
    }
    runtime()->sleep_for(kUiInterval);
  }
}

}  // namespace backend
