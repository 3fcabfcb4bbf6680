#include "launcher/startup.h"

#include <future>
#include <string>

#include "backend/output_reader.h"
#include "backend/port_choice.h"
#include "backend/process_stop.h"
#include "backend/runtime.h"
#include "backend/watchers.h"
#include "launcher/bootstrap.h"
#include "engine/engine_address.h"
#include "engine/folders.h"
#include "engine/model.h"
#include "host/host.h"
#include "platform/keeper.h"
#include "platform/sidecar.h"
#include "platform/text.h"
#include "shell/backend_address.h"
#include "shell/data_dir.h"
#include "shell/log.h"
#include "shell/status.h"

namespace launcher {
namespace {

constexpr const char* kSidecarName = "backend";

// The facility's texts carry paths, which need not be UTF-8; the status
// record's texts must be.
void report_launch_failure(const shell::AppHandle& app, std::string_view raw) {
  const std::string message = platform::utf8_lossy(raw);
  shell::update_status(app, [&](shell::AppStatus& s) {
    s.phase = "warning";
    s.message = message;
    s.backendError = message;
  });
}

}  // namespace

void setup_start_sidecar(const shell::AppHandle& app) {
  shell::AppState& st = *app.state;
  {
    std::lock_guard lock(st.bootstrap_started.mu);
    st.bootstrap_started.value = std::chrono::steady_clock::now();
  }
  {
    std::lock_guard lock(st.navigated.mu);
    st.navigated.value = false;
  }
  shell::write_status_file(shell::initial_status());
  backend::kill_backend_child(app, std::nullopt);

  const std::uint16_t port = backend::choose_backend_port();
  st.backend_port.register_port(port);
  (void)host::allow_page_origin(*app.host, shell::backend_origin(port));
  shell::append_log("Puerto backend elegido: " + std::to_string(port));
  if (auto err = platform::keeper_start_failure()) {
    shell::append_log("WARN: sin guardian de procesos; si el lanzador termina de golpe, lo que inicio puede seguir en marcha: " + *err);
  }

  const std::string data_dir = platform::utf8_lossy(shell::data_dir());
  const std::string models_dir = platform::utf8_lossy(engine::ollama_models_dir());
  const std::string model = engine::model_for_ram();
  shell::append_log(std::string("sidecar env OLLAMA_URL=") + engine::kEngineBaseUrl + " OLLAMA_MODEL=" + model +
                    " (agentes deben usar este si su modelo no esta)");

  auto cmd = platform::sidecar_command(kSidecarName);
  if (!cmd.ok()) {
    shell::append_log("sidecar missing: " + cmd.error());
    report_launch_failure(app, "Backend no encontrado en el instalador: " + cmd.error());
  } else {
    cmd->env = {
        {"PORT", std::to_string(port)},
        {"DATA_DIR", data_dir},
        {"RUN_BY_DESKTOP", "1"},
        {"PYTHONIOENCODING", "utf-8"},
        {"OLLAMA_URL", engine::kEngineBaseUrl},
        {"OLLAMA_HOST", engine::kEngineHost},
        {"OLLAMA_MODELS", models_dir},
        {"OLLAMA_MODEL", model},
    };
    // Its own group: workers it leaves behind when it ends are still found
    // through it, and a terminal's ctrl-c reaches the launcher only, which
    // stops it in order.
    cmd->new_process_group = true;
    auto spawned = platform::spawn_sidecar(std::move(*cmd));
    if (!spawned.ok()) {
      shell::append_log("spawn error: " + spawned.error());
      report_launch_failure(app, "No se pudo iniciar el servidor: " + spawned.error());
    } else {
      // The reader starts while the slot is held: a channel that closes at
      // once finds the child stored when its kill_backend_child runs.
      std::lock_guard lock(st.backend_state.mu);
      st.backend_state.value.emplace(std::move(spawned->child));
      backend::runtime()->start_detached("read_sidecar_events", [app, events = std::move(spawned->events), port] {
        backend::read_sidecar_events(app, events, port);
      });
    }
  }

  // The three start their work once all three exist. Their first request
  // opens libcurl, and while a library is being opened no thread can be
  // made (the loader holds its TLS lock): this hook stalled for up to 50 ms.
  std::promise<void> started;
  std::shared_future<void> go = started.get_future().share();
  auto after_start = [go](auto body) {
    return [go, body] {
      go.wait();
      body();
    };
  };
  const auto runtime = backend::runtime();
  runtime->start_detached("watch_backend_health",
                          after_start([app, port] { backend::watch_backend_health(app, port); }));
  runtime->start_detached("ollama_bootstrap_thread", after_start([app, port] { ollama_bootstrap_thread(app, port); }));
  runtime->start_detached("watch_backend_ui", after_start([app, port] { backend::watch_backend_ui(app, port); }));
  started.set_value();
}

}  // namespace launcher
