#pragma once
// Stopping a child the launcher started and confirming that the stop took
// effect: its process gone and its port free, within fixed bounds. Every stop
// in progress is recorded in PendingStops so that shutdown_app also waits for
// stops that other threads began.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sidecar.h"
#include "shell/app_state.h"

namespace backend {

using PendingStops = shell::Locked<std::vector<shell::PendingStop>>;

// Appends `stop` unless the same stop (name and pid) is recorded already.
void pending_stop_add(PendingStops& stops, const shell::PendingStop& stop);
// Removes every entry that is the same stop as `stop`.
void pending_stop_remove(PendingStops& stops, const shell::PendingStop& stop);

// Takes the backend child out of its slot and stops it; nothing when the slot
// is empty. Blocks for the whole stop and its confirmation.
void kill_backend_child(const shell::AppHandle& app, std::optional<std::uint16_t> port);

// Ends the child's process tree, then every process listening on `port`, then
// the child itself, and waits for confirmation. The caller has recorded the
// matching PendingStop.
void kill_backend_tree(const shell::AppHandle& app, platform::SidecarChild child, std::optional<std::uint16_t> port);

// Forced end of `pid`, its descendants and the process group it leads;
// failures are not reported.
void taskkill_tree(platform::Pid pid);

// Ends the tool runs in progress (extractors, version tests) with their
// process groups and starts no more, then waits for their end, so that none
// writes into the data folder after the launcher has gone.
void stop_tool_runs(const shell::AppHandle& app);

struct StopCheck {
  bool pid_dead = false;
  bool port_released = false;
};
// One fresh test of a stop; changes nothing. Without a port, the port counts
// as released.
StopCheck check_stop(const shell::PendingStop& stop);

// Up to 25 checks 100 ms apart; logs the outcome and removes the stop.
void wait_stop_confirmed(const shell::AppHandle& app, const shell::PendingStop& stop);

// Up to 25 passes over the recorded stops, removing those that are done; logs
// the ones still pending after the last pass.
void wait_pending_stops(const shell::AppHandle& app);

// "None", or "Some(7860)".
std::string port_text(std::optional<std::uint16_t> port);

}  // namespace backend
