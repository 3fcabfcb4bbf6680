// Process entry: the state records, the three handlers, the context, the host
// and its event loop, which never returns here.
#include "launcher/page_commands.h"
#include "launcher/run_events.h"
#include "launcher/startup.h"
#include "context/context.h"
#include "host/host.h"
#include "platform/keeper.h"
#include "platform/report.h"
#include "platform/signals.h"
#include "shell/app_state.h"
#include "shell/data_dir.h"
#include "shell/fatal.h"
#include "shell/log.h"

int main() {
  // Before anything can wait for a child or count on a signal, the keeper
  // included, which inherits this state.
  platform::reset_inherited_signals();
  // Then, while the process holds nothing that the keeper could keep
  // open: whatever ends the launcher, the keeper then ends what it started.
  (void)platform::start_keeper();
  // What the platform layer has to tell goes to the one log.
  platform::set_report_sink([](std::string_view line) { shell::append_log(line); });

  // The records live until the process ends: worker threads and main-thread
  // tasks reach them to the last moment, so they are never destroyed.
  // BootstrapStarted takes the current instant here.
  shell::AppState* state = new shell::AppState();

  host::Handlers handlers;
  handlers.invoke = [state](host::Host& h, host::CommandCall& call) {
    return launcher::invoke_handler(shell::AppHandle{&h, state}, call);
  };
  handlers.setup = [state](host::Host& h) { launcher::setup_start_sidecar(shell::AppHandle{&h, state}); };
  handlers.on_run_event = [state](host::Host& h, host::RunEvent& event) {
    launcher::on_run_event(shell::AppHandle{&h, state}, event);
  };
  handlers.log = [](std::string_view text) { shell::append_log(text); };

  auto ctx = context::build_context_on_thread(context::assets());
  if (!ctx) shell::fatal("no se pudo iniciar el hilo del contexto: " + ctx.error());

  platform::keeper_log_to(shell::log_path());
  auto host = host::build(*ctx, std::move(handlers), shell::data_dir());
  if (!host) shell::fatal("error al construir la app de escritorio: " + host.error());
  host::run(**host);
}
