#include "launcher/shutdown.h"

#include <exception>
#include <string>
#include <vector>

#include "backend/process_stop.h"
#include "engine/engine_address.h"
#include "platform/keeper.h"
#include "platform/process_tree.h"
#include "shell/log.h"

namespace launcher {
namespace {

// The engine stop: only an engine that this launcher started is in the slot.
void kill_ollama_child(const shell::AppHandle& app) {
  std::optional<shell::OllamaChild> engine;
  shell::PendingStop stop;
  {
    std::lock_guard lock(app.state->ollama_state.mu);
    if (!app.state->ollama_state.value) return;
    engine.emplace(std::move(*app.state->ollama_state.value));
    app.state->ollama_state.value.reset();
    stop = shell::PendingStop{"kill_ollama_child", engine->pid, engine::kEnginePort};
    backend::pending_stop_add(app.state->pending_stops, stop);
  }
  shell::append_log("kill_ollama_child: terminando Ollama iniciado por Lumetta (pid " + std::to_string(stop.pid) + ")");
  backend::taskkill_tree(stop.pid);
  (void)engine->process.kill();
  (void)engine->process.wait();
  backend::wait_stop_confirmed(app, stop);
  shell::append_log("kill_ollama_child: OK");
}

// One step of the shutdown. A throw is logged and keeps no later step from
// running: the launcher must not end with a child still running. False
// when it threw.
template <typename Step>
bool shutdown_step(const char* name, Step step) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    shell::append_log(std::string("ERROR: shutdown_app: ") + name + ": " + e.what());
  } catch (...) {
    shell::append_log(std::string("ERROR: shutdown_app: ") + name + ": excepción desconocida");
  }
  return false;
}

}  // namespace

void shutdown_app(const shell::AppHandle& app, std::string_view reason) {
  if (app.state->shutdown_state.exchange(true)) {
    backend::wait_pending_stops(app);
    return;
  }
  shell::append_log("shutdown_app: " + std::string(reason));
  bool clean = shutdown_step("stop_tool_runs", [&] { backend::stop_tool_runs(app); });
  clean = shutdown_step("kill_backend_child", [&] { backend::kill_backend_child(app, app.state->backend_port.get()); }) && clean;
  clean = shutdown_step("kill_ollama_child", [&] { kill_ollama_child(app); }) && clean;
  if (!clean) {
    // A stop that threw is still recorded, its process perhaps untouched.
    std::vector<shell::PendingStop> stops;
    {
      std::lock_guard lock(app.state->pending_stops.mu);
      stops = app.state->pending_stops.value;
    }
    for (const shell::PendingStop& stop : stops) {
      if (platform::process_gone(stop.pid)) continue;
      shutdown_step("taskkill_tree", [&] { backend::taskkill_tree(stop.pid); });
    }
  }
  backend::wait_pending_stops(app);
  shell::append_log("shutdown_app: procesos propios terminados y puertos liberados");
  // Nothing is started from here on; the keeper ends what a stop gave up on
  // and leaves before the launcher does.
  platform::end_keeper();
}

}  // namespace launcher
