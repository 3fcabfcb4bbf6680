#include "launcher/run_events.h"

#include <chrono>

#include "launcher/shutdown.h"
#include "shell/log.h"

namespace launcher {

namespace {

constexpr std::chrono::seconds kEarliestClose{2};

// Honoured once the window has been navigated, or from two whole seconds
// after the start-up hook began.
bool close_allowed(const shell::AppHandle& app) {
  bool navigated;
  {
    std::lock_guard lock(app.state->navigated.mu);
    navigated = app.state->navigated.value;
  }
  std::chrono::steady_clock::time_point started;
  {
    std::lock_guard lock(app.state->bootstrap_started.mu);
    started = app.state->bootstrap_started.value;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  return navigated || elapsed >= kEarliestClose;
}

}  // namespace

void on_run_event(const shell::AppHandle& app, host::RunEvent& event) {
  using Kind = host::RunEventKind;
  switch (event.kind) {
    case Kind::Exit:
      shutdown_app(app, "RunEvent::Exit");
      return;
    case Kind::ExitRequested:
      shutdown_app(app, "RunEvent::ExitRequested");
      return;
    case Kind::CloseRequested:
      if (event.window_label != "main") return;
      if (!close_allowed(app)) {
        event.prevent_close = true;
        shell::append_log("CloseRequested temprano ignorado hasta iniciar el splash");
        return;
      }
      shutdown_app(app, "RunEvent::WindowEvent CloseRequested");
      exit_app(app);
      return;
    case Kind::WindowDestroyed:
      if (event.window_label != "main") return;
      shutdown_app(app, "RunEvent::WindowEvent Destroyed");
      exit_app(app);
      return;
    case Kind::WindowOther:
    case Kind::DragDrop:
      return;
    case Kind::DisplayLost:
      // The host ends the process right after: what the launcher started
      // must be stopped now, or it outlives the launcher.
      shell::append_log("Conexion con la pantalla perdida; se detienen los procesos propios");
      shutdown_app(app, "RunEvent::DisplayLost");
      return;
  }
}

void exit_app(const shell::AppHandle& app) {
  if (host::request_exit(*app.host, 0)) host::exit_now(*app.host, 0);
}

}  // namespace launcher
