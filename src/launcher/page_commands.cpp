/*
 * Answers the page's commands from the shared state records: invoke_handler picks a handler by
 * name, and each handler resolves or rejects the call. The backend commands need the registered
 * port. Navigation to the backend goes through a fresh probe whose detail is stored in last_probe,
 * so a later retry_backend rejection can quote it.
 */
#include "launcher/page_commands.h"

#include <string>

#include "backend/probes.h"
#include "platform/open_url.h"
#include "platform/text.h"
#include "shell/backend_address.h"
#include "shell/log.h"
#include "shell/navigation.h"
#include "shell/status.h"

namespace launcher {
namespace {

// The maker's help site; the guide is /guia.html on it, over HTTPS.
constexpr const char* kHelpSiteHost = "ayuda.quendalworks.com";

std::string root_url(std::uint16_t port) { return shell::backend_origin(port) + "/"; }

// The argument "port" comes from the BackendPort record, which exists only
// once the start-up hook has chosen the port.
std::string port_not_managed(const std::string& command) {
  return "el comando " + command + " no puede recibir el argumento port: BackendPort aun no esta registrado";
}

// Copies the status under its lock and serializes outside it, so the JSON work holds no lock.
void current_status(const shell::AppHandle& app, host::CommandCall& call) {
  shell::AppStatus copy;
  {
    std::lock_guard lock(app.state->app_status.mu);
    copy = app.state->app_status.value.status;
  }
  call.resolve(shell::status_to_json(copy));
}

void navigate_to_backend(const shell::AppHandle& app, std::uint16_t port, host::CommandCall& call) {
  if (auto err = shell::open_splash_on_backend(app, port)) {
    call.reject(*err);
    return;
  }
  // resolve takes JSON text, so "null" answers with no value.
  call.resolve("null");
}

// On a failed probe its detail goes into backendError with phase warning, and is also returned as
// the failure; the window is not navigated.
platform::Failure navigate_main_to_backend(const shell::AppHandle& app, std::uint16_t port) {
  backend::ProbeResult probe = backend::probe_backend(port);
  {
    std::lock_guard lock(app.state->last_probe.mu);
    app.state->last_probe.value = probe.detail;
  }
  shell::append_log(std::string("navigate_main_to_backend probe: ok=") + (probe.ok ? "true" : "false") + " " + probe.detail);
  if (!probe.ok) {
    shell::update_status(app, [&](shell::AppStatus& s) {
      s.phase = "warning";
      s.backendError =
          "El servidor local no respondio: " + probe.detail + ". Revise logs/ollama.log y reconstruya backend.exe.";
    });
    shell::append_log("navigate_main_to_backend: omitido (health/UI probe fallo)");
    return probe.detail;
  }
  (void)backend::try_mark_backend_ready(app, port);
  return shell::navigate_main_window(app, root_url(port));
}

void retry_backend(const shell::AppHandle& app, std::uint16_t port, host::CommandCall& call) {
  // A failed ready marking rejects with whatever last_probe holds at this point.
  if (!backend::try_mark_backend_ready(app, port)) {
    std::string last;
    {
      std::lock_guard lock(app.state->last_probe.mu);
      last = app.state->last_probe.value;
    }
    call.reject("El servidor aun no responde con la UI. Diagnostico: " + last);
    return;
  }
  // After a good marking, navigate_main_to_backend still probes the backend once more; on success
  // the page gets the root URL as a JSON string.
  if (auto err = navigate_main_to_backend(app, port)) {
    call.reject(*err);
    return;
  }
  call.resolve(platform::json_string(root_url(port)));
}

void open_documentation(host::CommandCall& call) {
  if (auto err = platform::open_url(std::string("https://") + kHelpSiteHost + "/guia.html")) {
    call.reject(*err);
    return;
  }
  call.resolve("null");
}

}  // namespace

bool invoke_handler(const shell::AppHandle& app, host::CommandCall& call) {
  // The page's arguments are never read: every input comes from the records.
  if (call.name == "current_status") {
    current_status(app, call);
    return true;
  }
  // Both commands share one port lookup; before the port is registered, either one is rejected
  // with the port_not_managed text.
  if (call.name == "navigate_to_backend" || call.name == "retry_backend") {
    auto port = app.state->backend_port.get();
    if (!port) {
      call.reject(port_not_managed(call.name));
    } else if (call.name == "navigate_to_backend") {
      navigate_to_backend(app, *port, call);
    } else {
      retry_backend(app, *port, call);
    }
    return true;
  }
  if (call.name == "open_documentation") {
    open_documentation(call);
    return true;
  }
  return false;
}

}  // namespace launcher
