#include "backend/shutdown.h"

#include "backend/process_stop.h"
#include "shell/log.h"

namespace backend {
namespace {

constexpr std::uint16_t kEnginePort = 11434;

// The engine stop: only an engine that this launcher started is in the slot.
void kill_ollama_child(const shell::AppHandle& app) {
  std::optional<shell::OllamaChild> engine;
  shell::PendingStop stop;
  {
    std::lock_guard lock(app.state->ollama.mu);
    if (!app.state->ollama.value) return;
    engine.emplace(std::move(*app.state->ollama.value));
    app.state->ollama.value.reset();
    stop = shell::PendingStop{"kill_ollama_child", engine->pid, kEnginePort};
    pending_stop_add(app.state->pending_stops, stop);
  }
  shell::append_log("kill_ollama_child: terminando Ollama iniciado por Lumetta (pid " + std::to_string(stop.pid) + ")");
  taskkill_tree(stop.pid);
  (void)engine->process.kill();
  (void)engine->process.wait();
  wait_stop_confirmed(app, stop);
  shell::append_log("kill_ollama_child: OK");
}

}  // namespace

void shutdown_app(const shell::AppHandle& app, std::string_view reason) {
  if (app.state->shutdown.exchange(true)) {
    wait_pending_stops(app);
    return;
  }
  shell::append_log("shutdown_app: " + std::string(reason));
  stop_tool_runs(app);
  kill_backend_child(app, app.state->backend_port.get());
  kill_ollama_child(app);
  wait_pending_stops(app);
  shell::append_log("shutdown_app: procesos propios terminados y puertos liberados");
}

}  // namespace backend
