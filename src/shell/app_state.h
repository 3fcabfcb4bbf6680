#pragma once
// The state records shared by every thread of the launcher, reached through
// the application handle.
//
// Lock order: `backend_state` or `ollama_state` before `pending_stops`, and
// `app_status` before `last_probe`; no other lock is ever taken while one is held.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/sidecar.h"
#include "shell/status.h"

namespace host {
struct Host;
}

namespace shell {

// A value behind its own lock.
template <typename T>
struct Locked {
  std::mutex mu;
  T value;
};

// The engine process that the launcher started itself.
struct OllamaChild {
  platform::Process process;
  platform::Pid pid = 0;
};

// One stop in progress. Two are the same stop when name and pid are equal.
struct PendingStop {
  const char* name = "";  // the routine that stops: kill_backend_child, kill_ollama_child
  platform::Pid pid = 0;
  std::optional<std::uint16_t> port;
};

// The backend port: set once, then only read.
class BackendPortRecord {
 public:
  // Keeps the first value when one is registered already.
  void register_port(std::uint16_t port) {
    std::int32_t expected = -1;
    value_.compare_exchange_strong(expected, port);
  }
  std::optional<std::uint16_t> get() const {
    auto v = value_.load();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint16_t>(v);
  }

 private:
  std::atomic<std::int32_t> value_{-1};
};

struct StatusRecord {
  AppStatus status = initial_status();
  std::uint64_t seq = 0;  // bumped by every change, under the lock
};

struct AppState {
  Locked<std::optional<platform::SidecarChild>> backend_state;
  Locked<std::optional<OllamaChild>> ollama_state;
  std::atomic<bool> shutdown_state{false};
  Locked<std::chrono::steady_clock::time_point> bootstrap_started{{}, std::chrono::steady_clock::now()};
  Locked<std::vector<PendingStop>> pending_stops;
  Locked<StatusRecord> app_status;
  Locked<bool> navigated{{}, false};
  Locked<std::string> last_probe;
  BackendPortRecord backend_port;
  // Extractors and version tests in progress; the shutdown ends them.
  platform::ToolRuns tools;

  // Publication order of status copies; see update_status.
  std::mutex publish_mu;
  std::uint64_t published_seq = 0;
  std::atomic<bool> status_write_failed{false};  // the last publication's file write
};

// Copied freely into threads and main-thread tasks; both pointees live until
// the process ends.
struct AppHandle {
  host::Host* host = nullptr;
  AppState* state = nullptr;
};

}  // namespace shell
