#pragma once
// The start-up status shown by the splash page, its JSON form and the one way
// it changes and is published.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace shell {

struct AppHandle;

struct AppStatus {
  std::string phase;    // starting, ollama, downloading, warning, ready, loading-ui
  std::string message;  // shown under the progress bar
  std::int32_t percent = -1;  // -1: no percentage known
  std::optional<std::string> backendUrl;
  bool canContinue = false;
  bool ollamaDone = false;
  std::optional<std::string> backendError;

  bool operator==(const AppStatus&) const = default;
};

AppStatus initial_status();

// One line of compact JSON; backendError only when present. The user and
// password of an address in its texts read "user:***" (redact.h).
std::string status_to_json(const AppStatus& status);

// Replaces desktop_status.json in the data folder; the folder is not created.
// False when the file could not be written, which callers may ignore. A
// reader never sees a half-written file.
bool write_status_file(const AppStatus& status);

// Sends the event "status" to every page; the result is the host's.
std::optional<std::string> emit_status(const AppHandle& app, const AppStatus& status);

// Applies `change` under the status lock, then writes the file and sends the
// event with the same copy; a change that leaves the record as it was
// publishes nothing, unless the last file write failed. `change` may read
// other fields and take the
// LastProbe lock; it must not call update_status. A copy older than one
// already published is never published.
void update_status(const AppHandle& app, const std::function<void(AppStatus&)>& change);

}  // namespace shell
