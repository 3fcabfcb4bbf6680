#pragma once
// How the backend supervisor waits, starts its background work and ends
// process trees: one seam (platform/seam.h). Only tests replace it, so that
// bounded waits need not take their full time, no thread outlives the test
// that started it, and a test sees which trees a stop ends; the timing
// constants stay as they are.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/process.h"
#include "platform/seam.h"

namespace backend {

struct Runtime {
  // The pauses of the probes, the watchers and the stop's checks.
  std::function<void(std::chrono::milliseconds duration)> sleep_for;
  // Runs `body` on a thread of its own that nobody joins. `name` says which
  // routine it is ("read_sidecar_events", "watch_backend_health", ...).
  std::function<void(const char* name, std::function<void()> body)> start_detached;
  // The forced end of a process and its descendants behind taskkill_tree.
  std::function<void(platform::Pid pid)> end_tree;

  // Real sleeps, detached threads and platform::kill_process_tree.
  static Runtime real();
};

// The runtime in force.
inline std::shared_ptr<const Runtime> runtime() { return platform::seam<Runtime>(); }

}  // namespace backend
