#pragma once
// What the launcher needs from the web-view host. The code above src/host
// uses the host only through these functions; the GTK/WebKit build links the
// real implementation, unit tests link a fake that records every call.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace context {
struct AppContext;
}

namespace host {

// The one host of the process, defined by the implementation that is linked in.
struct Host;

using platform::Failure;

// Sends `event` with `payload_json` (a JSON value) to every page. Any thread;
// delivered on the main loop's next turn, in the order of the calls. No page,
// or no listener, is not an error.
Failure emit_to_all(Host& host, std::string_view event, std::string payload_json);

// Runs `task` on the main thread: at once when called there, otherwise on the
// event loop's next turn. An error text when the loop no longer takes tasks;
// the task is then dropped unrun.
Failure run_on_main_thread(Host& host, std::function<void()> task);

// A window with exactly one web view, found by its label.
struct Window {
  Host* host = nullptr;
  std::string label;
};
std::optional<Window> find_window(Host& host, std::string_view label);

// Main thread only. An error text when the request cannot be delivered.
Failure navigate(const Window& window, const std::string& url);
Failure show(const Window& window);
Failure focus(const Window& window);

// Lets pages at `origin` (scheme://host:port) reach the launcher's page
// commands; the host's own origin always can. Used for the backend's origin
// once its port is chosen.
Failure allow_page_origin(Host& host, std::string origin);

// Asks the event loop to end with `code`; an error text when it cannot take
// the request any more.
Failure request_exit(Host& host, int code);
// Destroys the windows and web views and ends the process with `code` at once.
[[noreturn]] void exit_now(Host& host, int code);

// Run events, delivered on the main thread one after another.
enum class RunEventKind {
  Exit,             // the event loop is ending
  ExitRequested,    // an exit was requested (including SIGTERM, SIGINT, SIGHUP)
  CloseRequested,   // a window's close button or a window-manager close
  WindowDestroyed,
  WindowOther,      // resize, move, focus and the like
  DragDrop,         // files, links or text dropped onto a window
  DisplayLost,      // the connection to the display broke; the process ends right after
};
struct RunEvent {
  RunEventKind kind;
  std::string window_label;    // empty for events that belong to no window
  bool prevent_close = false;  // set by the handler to keep the window open
};

// One call of a page command. Exactly one of resolve or reject must be called
// by a handler that reports the call as handled.
struct CommandCall {
  std::string name;
  std::string args_json;
  std::function<void(std::string result_json)> resolve;
  std::function<void(std::string error_text)> reject;
};

// What the launcher attaches to the host; each runs on the main thread.
struct Handlers {
  // Once, after the window exists and before the first run event.
  std::function<void(Host&)> setup;
  // A page command. False when the name is none of the launcher's: the host
  // then rejects the call with an error naming the command.
  std::function<bool(Host&, CommandCall&)> invoke;
  std::function<void(Host&, RunEvent&)> on_run_event;
  // Where the host reports what it can hand to nobody else: a handler or a
  // task that threw. Any thread; standard error when not set.
  std::function<void(std::string_view text)> log;
};

// Builds the host from the context: the display, the web storage in folders
// under `data_dir` (held by this launcher alone while it runs), the asset
// scheme, the page bridge and the window. On failure an error text, with no
// window shown, no process started and no file written beyond what an earlier
// launcher already made.
platform::Result<Host*> build(const context::AppContext& ctx, Handlers handlers, const std::string& data_dir);

// Shows the window on its start page, runs the setup handler, then the event
// loop. Ends the process with the exit code that was requested.
[[noreturn]] void run(Host& host);

}  // namespace host
