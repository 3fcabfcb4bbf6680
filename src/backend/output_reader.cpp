#include "backend/output_reader.h"

#include "backend/process_stop.h"
#include "platform/text.h"
#include "shell/log.h"

namespace backend {

void read_sidecar_events(shell::AppHandle app, platform::SidecarEvents events, std::uint16_t port) {
  while (auto ev = events.next()) {
    if (ev->kind == platform::SidecarEvent::Kind::Stdout || ev->kind == platform::SidecarEvent::Kind::Stderr) {
      shell::append_log(platform::utf8_lossy(ev->bytes));
    }
  }
  shell::append_log("sidecar backend: canal de eventos cerrado (proceso terminó?)");
  kill_backend_child(app, port);
}

}  // namespace backend
