/*
 * Runs the start-up work for the local model engine on its own thread: ensure the engine, wait for
 * the backend, pull the model from model_for_ram if missing and every extra model, then finish by
 * marking the backend ready and setting ollamaDone. Progress reaches the page through the shared
 * status record, via publish or update_status. The shutdown flag is checked only up to the model
 * step; once past it, the thread runs on to finish_ollama_bootstrap.
 */
#include "launcher/bootstrap.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "backend/probes.h"
#include "engine/ensure.h"
#include "engine/folders.h"
#include "engine/model.h"
#include "engine/pause.h"
#include "engine/presence.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "shell/backend_address.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/status.h"

namespace launcher {
namespace {

constexpr std::chrono::milliseconds kSettlePause{700};
constexpr std::chrono::milliseconds kPresentPause{1800};

bool shutting_down(const shell::AppHandle& app) { return app.state->shutdown_state.load(); }

// Replaces active_model.txt with the reference, no line end. Errors are
// ignored: nothing in the launcher reads the file.
void write_active_model(const std::string& model) {
  std::error_code ec;
  std::filesystem::create_directories(engine::ollama_dir(), ec);
  (void)platform::write_file(platform::join_path(engine::ollama_dir(), "active_model.txt"), model);
}

// Replaces phase, message and percent together in one update_status call; the other status fields
// are left as they were.
void publish(const shell::AppHandle& app, const char* phase, std::string message, std::int32_t percent) {
  shell::update_status(app, [&](shell::AppStatus& s) {
    s.phase = phase;
    s.message = std::move(message);
    s.percent = percent;
  });
}

}  // namespace

void ollama_bootstrap_thread(shell::AppHandle app, std::uint16_t port) {
  if (shutting_down(app)) return;
  publish(app, "ollama", "Verificando el modelo...", -1);
  shell::append_log("== " + shell::app_config().productName + ": bootstrap Ollama portable (sin MSI, sin reinicio) ==");
  engine::ensure_ollama(app);
  if (shutting_down(app)) return;
  (void)backend::wait_backend_health(app, port);
  if (shutting_down(app)) return;
  engine::pauses()->pause_for(kSettlePause);

  // When the API is not ready, both the main pull and the extra pulls are skipped, yet the
  // bootstrap still finishes and sets ollamaDone.
  if (!engine::ollama_api_ready()) {
    shell::append_log("Omitiendo pull: API Ollama no disponible");
  } else {
    const std::string model = engine::model_for_ram();
    if (engine::model_present(model)) {
      shell::append_log("Modelo " + model + " ya estaba descargado");
      publish(app, "ready", "El modelo ya está en este equipo.", 100);
      engine::pauses()->pause_for(kPresentPause);
    } else {
      publish(app, "downloading", "Descargando el modelo (solo la primera vez)...", 0);
      if (engine::pull_model(app, model)) {
        write_active_model(model);
        shell::append_log("Modelo " + model + " listo en /api/tags; chat debe usar este si el agente pide otro");
        // Phase stays "downloading"; only message and percent change on success.
        shell::update_status(app, [](shell::AppStatus& s) {
          s.message = "El modelo está listo.";
          s.percent = 100;
        });
      } else {
        publish(app, "warning", "No se pudo descargar el modelo.", -1);
      }
    }
    // Extras are pulled whatever the main model's outcome; a failed extra adds no log line or
    // status here, leaving its downloading message in place until the next step.
    for (const auto& extra : shell::app_config().extraModels) {
      publish(app, "downloading", "Descargando componente de IA " + extra + "...", -1);
      if (engine::pull_model(app, extra)) {
        shell::append_log("Modelo adicional '" + extra + "' listo.");
        shell::update_status(app, [&](shell::AppStatus& s) {
          s.message = "Componente " + extra + " listo.";
          s.percent = 100;
        });
      }
    }
  }
  shell::append_log("bootstrap Ollama terminado; la app continua sin reiniciar");
  finish_ollama_bootstrap(app, port);
}

void finish_ollama_bootstrap(const shell::AppHandle& app, std::uint16_t port) {
  shell::append_log("== finish_ollama_bootstrap (post extra_models)");
  (void)backend::try_mark_backend_ready(app, port);
  shell::update_status(app, [&](shell::AppStatus& s) {
    s.ollamaDone = true;
    s.backendError.reset();
    // canContinue decides the phase: when set, the page may leave and backendUrl is filled in only
    // if still empty; when unset, the phase becomes loading-ui and the last probe text is only
    // logged.
    if (s.canContinue) {
      s.percent = 100;
      s.phase = "ready";
      s.message = "Abriendo la aplicación...";
      if (!s.backendUrl) s.backendUrl = shell::backend_origin(port) + "/";
    } else {
      std::string probe;
      {
        // Status before LastProbe: the one nesting the lock order allows.
        std::lock_guard lock(app.state->last_probe.mu);
        probe = app.state->last_probe.value;
      }
      shell::append_log("UI aun no lista (se sigue esperando, sin mostrar el error): " + probe);
      s.percent = -1;
      s.phase = "loading-ui";
      s.message = "Cargando la aplicación...";
    }
  });
  shell::append_log("ollama_done=true; splash espera can_continue y luego location.replace('/')");
}

}  // namespace launcher
