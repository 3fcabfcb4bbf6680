// A small program on the real GTK/WebKit host with handlers of its own, so
// that tests can drive the bridge, the scheme and the run events directly.
//
//   tessaryn_host_probe <data_dir> [--allow ORIGIN] [--next URL]... [--refuse-close] [--throwing]
//                       [--drag-source URL]
//
// With --throwing the setup handler, the run-event handler (on WindowOther)
// and a main-thread task throw; the host's log lines come as "log <text>".
// It prints one line per thing that happens ("setup", "event <kind> <label>",
// "report <json>") and flushes each. Its pages come from tests/host/pages.
// The command "status-order" publishes the launcher's status through its own
// update_status, from this thread and from workers in turn. --drag-source
// opens a second window, "Origen", at the screen's top left corner: a widget
// of this process from which the pointer drags URL as a URI list.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "context/context.h"
#include "host/host.h"
#include "shell/app_state.h"
#include "shell/status.h"

namespace context {
const AssetSet& probe_assets();
}

namespace {

constexpr int kStatusUpdates = 40;

std::mutex out_mu;
void say(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

const char* kind_name(host::RunEventKind k) {
  switch (k) {
    case host::RunEventKind::Exit: return "Exit";
    case host::RunEventKind::ExitRequested: return "ExitRequested";
    case host::RunEventKind::CloseRequested: return "CloseRequested";
    case host::RunEventKind::WindowDestroyed: return "WindowDestroyed";
    case host::RunEventKind::WindowOther: return "WindowOther";
    case host::RunEventKind::DragDrop: return "DragDrop";
    case host::RunEventKind::DisplayLost: return "DisplayLost";
  }
  return "?";
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer url) {
  gchar* uris[] = {static_cast<gchar*>(url), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

void open_drag_source(const std::string& url) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Origen");
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  GtkWidget* source = gtk_event_box_new();
  gtk_widget_set_size_request(source, 200, 200);
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(source);
  // The copy lives as long as the process.
  g_signal_connect(source, "drag-data-get", G_CALLBACK(on_drag_data_get), g_strdup(url.c_str()));
  gtk_container_add(GTK_CONTAINER(win), source);
  gtk_widget_show_all(win);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string data_dir = argv[1];
  std::string allow;
  std::deque<std::string> next;
  bool refuse_close = false;
  bool throwing = false;
  std::string drag_source;
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--allow") && i + 1 < argc) allow = argv[++i];
    else if (!std::strcmp(argv[i], "--next") && i + 1 < argc) next.push_back(argv[++i]);
    else if (!std::strcmp(argv[i], "--refuse-close")) refuse_close = true;
    else if (!std::strcmp(argv[i], "--throwing")) throwing = true;
    else if (!std::strcmp(argv[i], "--drag-source") && i + 1 < argc) drag_source = argv[++i];
  }

  shell::AppState state;
  auto ctx = context::build_context_on_thread(context::probe_assets());
  if (!ctx) return 3;

  host::Handlers handlers;
  handlers.setup = [&](host::Host& h) {
    say("setup");
    if (!allow.empty()) {
      auto err = host::allow_page_origin(h, allow);
      say(err ? "allow-error " + *err : "allowed " + allow);
    }
    if (!drag_source.empty()) open_drag_source(drag_source);
    // Events from a worker thread, as the launcher's status updates come.
    std::thread([&h] {
      for (int n = 1;; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (host::emit_to_all(h, "status", "{\"n\":" + std::to_string(n) + "}")) return;
        host::emit_to_all(h, "other", "{\"n\":" + std::to_string(n) + "}");
      }
    }).detach();
    if (throwing) {
      std::thread([&h] {
        (void)host::run_on_main_thread(h, [] { throw std::runtime_error("prueba: tarea"); });
      }).detach();
      throw std::runtime_error("prueba: arranque");
    }
  };
  handlers.invoke = [&](host::Host& h, host::CommandCall& call) {
    if (call.name == "report") {
      say("report " + call.args_json);
      call.resolve("null");
      return true;
    }
    if (call.name == "echo") {
      call.resolve(call.args_json);
      return true;
    }
    if (call.name == "later") {
      std::thread([resolve = call.resolve] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        resolve("\"later\"");
      }).detach();
      return true;
    }
    if (call.name == "dropped") return true;  // neither resolve nor reject
    if (call.name == "status-order") {
      // Each worker's update is published before the next one on this
      // thread begins: percent 1 to kStatusUpdates, in that order.
      shell::AppHandle app{&h, &state};
      auto set_percent = [app](int percent) {
        shell::update_status(app, [percent](shell::AppStatus& s) { s.percent = percent; });
      };
      for (int percent = 1; percent <= kStatusUpdates; ++percent) {
        if (percent % 2) std::thread(set_percent, percent).join();
        else set_percent(percent);
      }
      call.resolve("null");
      return true;
    }
    if (call.name == "next") {
      if (next.empty()) {
        call.reject("no next page");
        return true;
      }
      const std::string url = next.front();
      next.pop_front();
      auto w = host::find_window(h, "main");
      auto err = w ? host::navigate(*w, url) : std::optional<std::string>("no window");
      if (err) call.reject(*err); else call.resolve("null");
      return true;
    }
    return false;
  };
  handlers.on_run_event = [&](host::Host& h, host::RunEvent& ev) {
    say(std::string("event ") + kind_name(ev.kind) + " " + ev.window_label);
    if (throwing && ev.kind == host::RunEventKind::WindowOther) throw std::runtime_error("prueba: evento");
    if (ev.kind == host::RunEventKind::CloseRequested) {
      if (refuse_close) ev.prevent_close = true;
      else host::request_exit(h, 0);
    }
  };

  handlers.log = [](std::string_view text) { say("log " + std::string(text)); };

  auto h = host::build(*ctx, std::move(handlers), data_dir);
  if (!h) {
    say("build-error " + h.error());
    return 1;
  }
  say("built");
  host::run(**h);
}
