#pragma once
// A host for unit tests: records every call instead of driving a window.
// Tasks handed to the main thread from another thread wait in `pending`
// until the test runs them with run_pending on the main thread.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host.h"

namespace host {

struct Host {
  std::mutex mu;
  std::thread::id main_thread = std::this_thread::get_id();

  // Recorded calls.
  std::vector<std::pair<std::string, std::string>> events;  // name, payload
  std::vector<std::string> calls;  // "navigate main <url>", "show main", "focus main", "request_exit 0", "allow_page_origin <origin>"
  std::deque<std::function<void()>> pending;

  // Behaviour chosen by the test.
  std::set<std::string> windows{"main"};
  std::optional<std::string> refuse_tasks;    // error text of run_on_main_thread
  std::optional<std::string> navigate_error;  // error text of navigate
  std::optional<std::string> exit_error;      // error text of request_exit
};

}  // namespace host

namespace fake {

// Thrown by exit_now, so a test can see the process would have ended.
struct ExitNow {
  int code;
};

// Runs the queued main-thread tasks; returns how many ran.
size_t run_pending(host::Host& host);

std::vector<std::string> calls(host::Host& host);
std::vector<std::pair<std::string, std::string>> events(host::Host& host);

}  // namespace fake
