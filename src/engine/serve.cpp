#include "engine/serve.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "engine/engine_address.h"
#include "engine/extract.h"
#include "engine/folders.h"
#include "engine/model.h"
#include "engine/pause.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "shell/log.h"
#include "shell/status.h"

namespace engine {
namespace {

constexpr int kReadinessAttempts = 40;
constexpr std::chrono::milliseconds kReadinessPause{500};

enum class Engine { Running, Ended, Taken };

// Whether the engine started as `pid` still runs. One that has ended is reaped
// and its record emptied in the same step, under the slot's lock, so no stop
// can signal its pid afterwards and nothing claims it as started by us.
Engine watch_engine(const shell::AppHandle& app, platform::Pid pid, platform::ExitStatus& how) {
  std::lock_guard lock(app.state->ollama_state.mu);
  auto& slot = app.state->ollama_state.value;
  if (!slot || slot->pid != pid) return Engine::Taken;
  auto ended = slot->process.try_wait();
  if (!ended) return Engine::Running;
  how = *ended;
  slot.reset();
  return Engine::Ended;
}

}  // namespace

void prepend_to_path(const std::string& folder) {
  std::string value = platform::utf8_lossy(folder);
  // An empty entry on POSIX would mean the current folder; an empty PATH has
  // no entries to keep.
  auto current = platform::env::get("PATH");
  if (current && !current->empty()) {
    value += platform::env::path_list_separator();
    value += *current;
  }
  platform::env::set("PATH", std::move(value));
}

bool start_ollama_serve(const shell::AppHandle& app, const std::optional<std::string>& exe) {
  shell::update_status(app, [](shell::AppStatus& s) {
    s.phase = "ollama";
    s.message = "Iniciando el motor local...";
    s.percent = -1;
  });
  const std::string program = exe.value_or("ollama");
  const std::string models = ollama_models_dir();
  std::error_code ec;
  std::filesystem::create_directories(models, ec);

  if (exe) {
    if (auto folder = platform::parent_folder(*exe)) {
      prepend_to_path(*folder);
      // The release archive keeps its libraries beside bin/, under lib/.
      if (platform::last_component(*folder) == "bin") {
        if (auto grand = platform::parent_folder(*folder)) prepend_to_path(*grand);
      }
    }
    platform::env::set("OLLAMA_MODELS", models);
    platform::env::set("OLLAMA_HOST", kEngineHost);
  }

  platform::Command cmd;
  cmd.program = program;
  cmd.args = {"serve"};
  cmd.env = {{"OLLAMA_HOST", kEngineHost}, {"OLLAMA_MODELS", models}};
  cmd.in = platform::Stdio::Inherit;
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Null;
  // Its own group, so it and its tree can be stopped together at exit and a
  // terminal's ctrl-c does not reach it.
  cmd.new_process_group = true;
  platform::Pid pid = 0;
  platform::Failure start_error;
  {
    // The shutdown raises its flag before it empties this slot: looking at
    // the flag and recording the engine under the slot's lock make either
    // an engine that is never started or one that the shutdown finds here.
    std::lock_guard lock(app.state->ollama_state.mu);
    if (app.state->shutdown_state.load()) {
      start_error = "la app se esta cerrando";
    } else if (auto child = platform::spawn(cmd); !child.ok()) {
      start_error = child.error();
    } else {
      pid = child->pid();
      // A record already there is let go without stopping its process.
      app.state->ollama_state.value = shell::OllamaChild{std::move(*child), pid};
    }
  }
  if (start_error) {
    shell::append_log("No se pudo iniciar ollama serve: " + *start_error);
    return false;
  }
  shell::append_log("Ollama iniciado por Lumetta (pid " + std::to_string(pid) + "); se detendra al cerrar la app");

  for (int attempt = 0; attempt < kReadinessAttempts; ++attempt) {
    const bool ready = ollama_api_ready();
    platform::ExitStatus how;
    switch (watch_engine(app, pid, how)) {
      case Engine::Ended:
        shell::append_log("Ollama (pid " + std::to_string(pid) + ") termino antes de responder en /api/tags: " +
                          exit_status_text(how));
        return false;
      case Engine::Taken:
        return false;  // the shutdown has stopped it
      case Engine::Running:
        break;
    }
    if (ready) {
      shell::append_log("Ollama HTTP API lista en 127.0.0.1:" + std::to_string(kEnginePort));
      return true;
    }
    pauses()->pause_for(kReadinessPause);
  }
  shell::append_log("Ollama arranco pero /api/tags no respondio a tiempo");
  return false;
}

}  // namespace engine
