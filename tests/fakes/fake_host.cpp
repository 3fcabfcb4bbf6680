/*
 * Implements the host calls against the recording Host. Each call takes the host's mutex and then
 * either returns the error the test chose or appends a text line to `calls` or an entry to
 * `events`. run_on_main_thread runs a task at once on the thread that built the Host; from any
 * other thread it queues the task in `pending`, where run_pending drains it. exit_now records the
 * call and throws ExitNow instead of ending the process.
 */
#include "fakes/fake_host.h"

namespace host {

Failure emit_to_all(Host& host, std::string_view event, std::string payload_json) {
  std::lock_guard lock(host.mu);
  host.events.emplace_back(std::string(event), std::move(payload_json));
  return std::nullopt;
}

Failure run_on_main_thread(Host& host, std::function<void()> task) {
  {
    std::lock_guard lock(host.mu);
    // A refusal wins even on the main thread: the task is dropped and never queued.
    if (host.refuse_tasks) return host.refuse_tasks;
    if (std::this_thread::get_id() != host.main_thread) {
      host.pending.push_back(std::move(task));
      return std::nullopt;
    }
  }
  // Runs after the lock is released, so the task may call other host functions that lock the same
  // non-recursive mutex without deadlocking.
  task();
  return std::nullopt;
}

std::optional<Window> find_window(Host& host, std::string_view label) {
  std::lock_guard lock(host.mu);
  if (!host.windows.count(std::string(label))) return std::nullopt;
  return Window{&host, std::string(label)};
}

Failure navigate(const Window& w, const std::string& url) {
  std::lock_guard lock(w.host->mu);
  // A chosen error makes navigation fail with nothing recorded.
  if (w.host->navigate_error) return w.host->navigate_error;
  w.host->calls.push_back("navigate " + w.label + " " + url);
  return std::nullopt;
}

Failure show(const Window& w) {
  std::lock_guard lock(w.host->mu);
  w.host->calls.push_back("show " + w.label);
  return std::nullopt;
}

Failure focus(const Window& w) {
  std::lock_guard lock(w.host->mu);
  w.host->calls.push_back("focus " + w.label);
  return std::nullopt;
}

Failure allow_page_origin(Host& host, std::string origin) {
  std::lock_guard lock(host.mu);
  host.calls.push_back("allow_page_origin " + origin);
  return std::nullopt;
}

Failure request_exit(Host& host, int code) {
  std::lock_guard lock(host.mu);
  // As with navigate, a chosen error leaves no "request_exit" line.
  if (host.exit_error) return host.exit_error;
  host.calls.push_back("request_exit " + std::to_string(code));
  return std::nullopt;
}

void exit_now(Host& host, int code) {
  {
    std::lock_guard lock(host.mu);
    host.calls.push_back("exit_now " + std::to_string(code));
  }
  throw fake::ExitNow{code};
}

}  // namespace host

namespace fake {

size_t run_pending(host::Host& host) {
  size_t n = 0;
  // Pops one task under the lock and runs it unlocked, then checks again, so tasks queued by a
  // running task also run in this call and are counted.
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(host.mu);
      if (host.pending.empty()) return n;
      task = std::move(host.pending.front());
      host.pending.pop_front();
    }
    task();
    ++n;
  }
}

std::vector<std::string> calls(host::Host& host) {
  // Returns a copy taken under the lock, so a test can read while worker threads go on recording.
  std::lock_guard lock(host.mu);
  return host.calls;
}

std::vector<std::pair<std::string, std::string>> events(host::Host& host) {
  std::lock_guard lock(host.mu);
  return host.events;
}

}  // namespace fake
