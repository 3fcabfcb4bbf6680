#include "backend/process_stop.h"

#include <algorithm>

#include "backend/runtime.h"
#include "platform/listeners.h"
#include "platform/ports.h"
#include "platform/process_tree.h"  // process_gone
#include "shell/log.h"

namespace backend {
namespace {

constexpr int kChecks = 25;
// A stop whose process is gone waits for its port only this many checks.
constexpr int kPortGraceChecks = 5;
constexpr std::chrono::milliseconds kCheckInterval{100};
constexpr const char* kBackendStopName = "kill_backend_child";

bool same_stop(const shell::PendingStop& a, const shell::PendingStop& b) {
  return std::string_view(a.name) == b.name && a.pid == b.pid;
}

const char* flag(bool b) { return b ? "true" : "false"; }

std::string check_line(const shell::PendingStop& stop, const StopCheck& c) {
  return std::string("pid_dead=") + flag(c.pid_dead) + " port_released=" + flag(c.port_released) +
         " pid=" + std::to_string(stop.pid) + " port=" + port_text(stop.port);
}

std::vector<shell::PendingStop> copy_stops(PendingStops& stops) {
  std::lock_guard lock(stops.mu);
  return stops.value;
}

}  // namespace

std::string port_text(std::optional<std::uint16_t> port) {
  return port ? "Some(" + std::to_string(*port) + ")" : "None";
}

void pending_stop_add(PendingStops& stops, const shell::PendingStop& stop) {
  std::lock_guard lock(stops.mu);
  for (const auto& s : stops.value) {
    if (same_stop(s, stop)) return;
  }
  stops.value.push_back(stop);
}

void pending_stop_remove(PendingStops& stops, const shell::PendingStop& stop) {
  std::lock_guard lock(stops.mu);
  auto& v = stops.value;
  v.erase(std::remove_if(v.begin(), v.end(), [&](const shell::PendingStop& s) { return same_stop(s, stop); }),
          v.end());
}

void kill_backend_child(const shell::AppHandle& app, std::optional<std::uint16_t> port) {
  std::optional<platform::SidecarChild> child;
  {
    std::lock_guard lock(app.state->backend_state.mu);
    if (!app.state->backend_state.value) return;
    child.emplace(std::move(*app.state->backend_state.value));
    app.state->backend_state.value.reset();
    // Recorded before the slot is released, so shutdown_app never sees an
    // empty slot and no pending stop while this stop runs.
    pending_stop_add(app.state->pending_stops, shell::PendingStop{kBackendStopName, child->pid(), port});
  }
  kill_backend_tree(app, std::move(*child), port);
}

void kill_backend_tree(const shell::AppHandle& app, platform::SidecarChild child, std::optional<std::uint16_t> port) {
  const platform::Pid pid = child.pid();
  const shell::PendingStop stop{kBackendStopName, pid, port};
  shell::append_log("kill_backend_child: terminando sidecar backend (pid=" + std::to_string(pid) + ")");
  taskkill_tree(pid);
  if (port) {
    // Workers the backend left behind may hold its port; the child's own pid
    // stays in the list, a second kill of it costs nothing.
    if (auto owners = platform::listeners_on_port(*port); owners.ok()) {
      for (platform::Pid owner : *owners) taskkill_tree(owner);
    }
  }
  if (auto err = child.kill()) {
    shell::append_log("kill_backend_child: kill pid=" + std::to_string(pid) + " " + *err);
  }
  wait_stop_confirmed(app, stop);
  shell::append_log("kill_backend_child: OK");
}

void taskkill_tree(platform::Pid pid) { runtime()->end_tree(pid); }

void stop_tool_runs(const shell::AppHandle& app) {
  const auto ended = app.state->tools.end_all();
  for (const auto& run : ended) {
    shell::append_log("stop_tool_runs: terminando " + run.program + " (pid " + std::to_string(run.pid) + ")");
  }
  if (ended.empty()) return;
  if (!app.state->tools.wait_idle(kChecks * kCheckInterval)) {
    shell::append_log("WARNING stop_tool_runs: espera agotada");
  }
}

StopCheck check_stop(const shell::PendingStop& stop) {
  StopCheck c;
  c.pid_dead = platform::process_gone(stop.pid);
  if (!stop.port) {
    c.port_released = true;
  } else if (platform::can_connect_loopback(*stop.port)) {
    c.port_released = false;  // someone answers there: no bind is tried
  } else {
    c.port_released = platform::can_bind_loopback(*stop.port);
  }
  return c;
}

void wait_stop_confirmed(const shell::AppHandle& app, const shell::PendingStop& stop) {
  const std::string name = stop.name;
  for (int check = 0; check < kChecks; ++check) {
    StopCheck c = check_stop(stop);
    if (c.pid_dead && c.port_released) {
      shell::append_log(name + ": pid=" + std::to_string(stop.pid) + " terminado; puerto " + port_text(stop.port) +
                        " sin listener y enlazable");
      break;
    }
    if (c.pid_dead && check >= kPortGraceChecks) {
      shell::append_log(name + ": pid=" + std::to_string(stop.pid) + " muerto; se cierra sin esperar el puerto " +
                        port_text(stop.port));
      break;
    }
    runtime()->sleep_for(kCheckInterval);
    if (check == kChecks - 1) shell::append_log("WARNING " + name + ": espera agotada " + check_line(stop, c));
  }
  pending_stop_remove(app.state->pending_stops, stop);
}

void wait_pending_stops(const shell::AppHandle& app) {
  PendingStops& stops = app.state->pending_stops;
  for (int pass = 0; pass < kChecks; ++pass) {
    auto copy = copy_stops(stops);
    if (copy.empty()) return;
    for (const auto& stop : copy) {
      StopCheck c = check_stop(stop);
      if (c.pid_dead && (c.port_released || pass >= kPortGraceChecks)) pending_stop_remove(stops, stop);
    }
    runtime()->sleep_for(kCheckInterval);
  }
  for (const auto& stop : copy_stops(stops)) {
    StopCheck c = check_stop(stop);
    shell::append_log(std::string("WARNING cierre pendiente ") + stop.name + ": " + check_line(stop, c));
    if (c.pid_dead) pending_stop_remove(stops, stop);
  }
}

}  // namespace backend
