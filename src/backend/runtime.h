#pragma once
// How the backend supervisor waits and starts its background work. Tests
// replace these so that bounded waits need not take their full time and no
// thread outlives the test that started it; the timing constants stay.
#include <chrono>
#include <functional>

#include "platform/process.h"

namespace backend {

extern std::function<void(std::chrono::milliseconds)> sleep_for;

// Runs `body` on a thread of its own that nobody joins. `name` says which
// routine it is ("read_sidecar_events", "watch_backend_health", ...).
extern std::function<void(const char* name, std::function<void()> body)> start_detached;

// The forced end of a process tree behind taskkill_tree; tests wrap it to see
// which trees are ended, in which order.
extern std::function<void(platform::Pid)> kill_process_tree;

}  // namespace backend
