/*
 * Brings up the local engine from the first source that works, in this order: an engine already
 * answering, the portable copy, one on PATH, then a download. Leftovers of an interrupted install
 * are put in order before any source is looked at.
 */
#include "engine/ensure.h"

#include "engine/discovery.h"
#include "engine/folders.h"
#include "engine/install.h"
#include "engine/model.h"
#include "engine/serve.h"
#include "shell/log.h"
#include "shell/status.h"

namespace engine {

void ensure_ollama(const shell::AppHandle& app) {
  // This runs first so that an engine set aside by an interrupted swap is back in runtime before
  // find_ollama_exe looks there.
  clear_install_leftovers();
  if (ollama_api_ready()) {
    shell::append_log("Ollama del sistema ya responde en :11434 (no se detendra al cerrar)");
    shell::update_status(app, [](shell::AppStatus& s) {
      s.phase = "ollama";
      s.message = "El motor local ya está en ejecución.";
      s.percent = -1;
    });
    return;
  }
  platform::ToolRuns& tools = app.state->tools;
  if (auto exe = find_ollama_exe(ollama_runtime_dir()); exe && binary_runs_version(*exe, tools)) {
    shell::append_log("Arrancando Ollama portable existente: " + *exe);
    start_ollama_serve(app, *exe);
    return;
  }
  if (binary_runs_version("ollama", tools)) {
    shell::append_log("Arrancando Ollama del PATH (la app lo detendra al cerrar)");
    start_ollama_serve(app, std::nullopt);
    return;
  }
  install_portable_ollama(app);
}

}  // namespace engine
