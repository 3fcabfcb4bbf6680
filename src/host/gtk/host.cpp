// Building and running the host, its run events and its exit.
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "host/gtk/host_gtk.h"

namespace host {

namespace {

// The one host of the process, for main-loop tasks, which carry no pointer to it.
const Host* the_host = nullptr;

// Every handler is connected with the host as its data and recorded, so that teardown can
// disconnect it.
void connect(Host& h, gpointer instance, const char* signal, GCallback cb) {
  h.connections.push_back({instance, g_signal_connect(instance, signal, cb, &h)});
}

// Called as a widget is destroyed, so that teardown never touches the ids of an instance that is
// gone.
void forget_connections_of(Host& h, gpointer instance) {
  std::erase_if(h.connections, [&](const Host::Connection& c) { return c.instance == instance; });
}

// Signal handlers first, then the objects they point at.
void teardown(Host& h) {
  // The check skips handlers that were already disconnected elsewhere, so each id is disconnected
  // at most once.
  for (const auto& c : h.connections)
    if (g_signal_handler_is_connected(c.instance, c.id)) g_signal_handler_disconnect(c.instance, c.id);
  h.connections.clear();
  // Removing the Unix signal sources stops a late SIGTERM, SIGINT or SIGHUP from calling
  // begin_exit during the process's end.
  for (guint id : h.signal_sources) g_source_remove(id);
  h.signal_sources.clear();
}

// Buffered output is flushed by hand, since _exit skips the flushing that exit would do.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  // Worker threads are detached and may still run: static destructors must
  // not run under them.
  ::_exit(code);
}

// The exit sequence, on the main loop's next turn after a request: the exit
// request, then the window's end, then the loop's end.
void finish_exit(Host& h) {
  // The launcher hears of the exit while the window still exists; the destroy that follows runs
  // on_destroy with the phase at Exiting, so no second exit begins.
  RunEvent ev{RunEventKind::ExitRequested, "", false};
  dispatch_run_event(h, ev);
  if (h.window) gtk_widget_destroy(h.window);
  gtk_main_quit();
}

// Moves Built or Running to Exiting once; a later request while Exiting succeeds without changing
// the code, and one after Ended fails. compare_exchange_weak may fail spuriously, and on any
// failure it reloads p, so the loop checks the new phase again.
Failure begin_exit(Host& h, int code) {
  Phase p = h.phase.load();
  while (true) {
    if (p == Phase::Ended) return std::string("el bucle de eventos ya ha terminado");
    if (p == Phase::Exiting) return std::nullopt;
    if (h.phase.compare_exchange_weak(p, Phase::Exiting)) break;
  }
  // Only the caller that won the phase change gets here, so the first requested code is the one
  // the process ends with.
  h.exit_code = code;
  Host* hp = &h;
  // High priority, so the exit sequence runs ahead of queued main-loop tasks of lower priority.
  post_to_main([hp] { finish_exit(*hp); }, G_PRIORITY_HIGH);
  return std::nullopt;
}

// The handler may set prevent_close on the event; TRUE stops GTK from destroying the window.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  Host& h = *static_cast<Host*>(data);
  RunEvent ev{RunEventKind::CloseRequested, h.window_config.label, false};
  dispatch_run_event(h, ev);
  return ev.prevent_close ? TRUE : FALSE;
}

// Both the window and its web view are going away, so their connections are forgotten and the
// host's pointers are cleared before the launcher hears of it.
void on_destroy(GtkWidget* widget, gpointer data) {
  Host& h = *static_cast<Host*>(data);
  forget_connections_of(h, widget);
  forget_connections_of(h, h.view);
  h.window_alive = false;
  h.window = nullptr;
  h.view = nullptr;
  h.listeners.clear();
  RunEvent ev{RunEventKind::WindowDestroyed, h.window_config.label, false};
  dispatch_run_event(h, ev);
  // Nothing is left to keep the launcher open, whatever the handler did.
  if (h.phase.load() == Phase::Running || h.phase.load() == Phase::Built) begin_exit(h, 0);
}

// Events before setup has finished are not dispatched; FALSE lets GTK go on handling the event.
gboolean on_window_other(GtkWidget*, GdkEvent*, gpointer data) {
  Host& h = *static_cast<Host*>(data);
  if (h.setup_done) {
    RunEvent ev{RunEventKind::WindowOther, h.window_config.label, false};
    dispatch_run_event(h, ev);
  }
  return FALSE;
}

// Only a committed load reaches the bridge; other load stages are ignored.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) bridge_on_committed(*static_cast<Host*>(data));
}

// The source stays, so a repeated signal calls begin_exit again, which does nothing while the
// phase is Exiting.
gboolean on_unix_signal(gpointer data) {
  begin_exit(*static_cast<Host*>(data), 0);
  return G_SOURCE_CONTINUE;
}

// Exceptions are caught here so that none unwinds through GLib's C frames; the task carries no
// host, hence the_host for logging.
gboolean run_task(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
    if (the_host) log_exception(*the_host, "una tarea del hilo principal");
  }
  return G_SOURCE_REMOVE;
}

// The destroy notify of the idle source, run after run_task has removed it.
void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void create_window(Host& h) {
  const context::WindowConfig& w = h.window_config;
  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(win, w.title.c_str());
  gtk_window_set_default_size(win, w.width, w.height);
  gtk_window_set_resizable(win, w.resizable);
  gtk_window_set_deletable(win, w.closable);
  gtk_window_set_accept_focus(win, TRUE);
  gtk_window_set_focus_on_map(win, w.focus);
  if (w.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  const context::RgbaIcon& icon = h.ctx.default_window_icon;
  // The icon is used only when its byte count matches RGBA pixels, 4 per pixel: 32 by 32 needs
  // 4096 bytes, and any other size leaves the window without one.
  if (icon.data && icon.size == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    // The pixels stay in the program's constant data; the picture only
    // points at them.
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon.data, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                             icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(win, pb);
    g_object_unref(pb);
  }

  // The web view takes the host's web context and content manager, so what build installed on them
  // applies to its pages.
  h.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", h.web_context, "user-content-manager",
                                        h.content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(h.view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The window's minimum inner size is its web view's.
  gtk_widget_set_size_request(GTK_WIDGET(h.view), w.min_width, w.min_height);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(h.view));

  h.window = GTK_WIDGET(win);
  connect(h, h.window, "delete-event", G_CALLBACK(on_delete));
  connect(h, h.window, "destroy", G_CALLBACK(on_destroy));
  connect(h, h.window, "configure-event", G_CALLBACK(on_window_other));
  connect(h, h.window, "focus-in-event", G_CALLBACK(on_window_other));
  connect(h, h.window, "focus-out-event", G_CALLBACK(on_window_other));
  connect(h, h.view, "load-changed", G_CALLBACK(on_load_changed));
  // drops_install connects to h.view, so it comes after the view exists.
  drops_install(h);
  h.window_alive = true;
}

}  // namespace

// The task is moved to the heap; GLib owns it until free_task deletes it after its one run.
void post_to_main(std::function<void()> task, int priority) {
  g_idle_add_full(priority, run_task, new std::function<void()>(std::move(task)), free_task);
}

// Must be called inside a catch handler: the bare throw rethrows the exception being handled, and
// with none the program terminates.
void log_exception(const Host& h, std::string_view what) {
  std::string text = "ERROR: excepción en " + std::string(what) + ": ";
  try {
    throw;
  } catch (const std::exception& e) {
    text += e.what();
  } catch (...) {
    text += "excepción desconocida";
  }
  if (h.handlers.log) {
    h.handlers.log(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

// The event is passed by reference so a handler can set fields such as prevent_close; with no
// handler nothing happens.
void dispatch_run_event(Host& h, RunEvent& ev) {
  if (!h.handlers.on_run_event) return;
  try {
    h.handlers.on_run_event(h, ev);
  } catch (...) {
    log_exception(h, "un evento de ejecución");
  }
}

// Order of steps: GTK, the storage lock, the data manager, proxy, web context, scheme, content
// manager, bridge, then the window and its signal sources.
platform::Result<Host*> build(const context::AppContext& ctx, Handlers handlers, const std::string& data_dir) {
  if (ctx.windows.empty() || !ctx.assets) return platform::error("el contexto no declara ninguna ventana");
  if (!gtk_init_check(nullptr, nullptr)) return platform::error("no se pudo abrir la pantalla (GTK)");

  const std::string storage = data_dir + "/webview";
  auto lock = lock_storage(storage);
  if (!lock) return platform::error(lock.error());

  // The host is never deleted; the process ends through _exit.
  auto* h = new Host();  // lives until the process ends
  h->ctx = ctx;
  h->window_config = ctx.windows.front();
  h->handlers = std::move(handlers);
  h->main_thread = std::this_thread::get_id();
  h->lock_fd = *lock;
  h->own_origin = Origin{kScheme, kSchemeHost, -1};
  the_host = h;

  const std::string data = storage + "/data";
  const std::string cache = storage + "/cache";
  // A negative lock descriptor gives an ephemeral data manager, so nothing is written to the data
  // or cache directory.
  h->data_manager = h->lock_fd >= 0
                        ? webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                          "base-cache-directory", cache.c_str(), nullptr)
                        : webkit_website_data_manager_new_ephemeral();
  proxy_install(*h);
  h->web_context = webkit_web_context_new_with_website_data_manager(h->data_manager);
  scheme_register(*h);
  h->content = webkit_user_content_manager_new();
  bridge_install(*h);
  create_window(*h);

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) h->signal_sources.push_back(g_unix_signal_add(sig, on_unix_signal, h));
  // Last, so that a lost display finds a fully built host.
  watch_display_loss(*h);
  return h;
}

void run(Host& h) {
  const std::string start = std::string(kScheme) + "://" + kSchemeHost + "/" + h.window_config.start_page;
  webkit_web_view_load_uri(h.view, start.c_str());
  if (h.window_config.visible) gtk_widget_show_all(h.window);
  if (h.handlers.setup) {
    try {
      h.handlers.setup(h);
    } catch (...) {
      log_exception(h, "el arranque");
    }
  }
  // Set only after setup, so WindowOther events during setup are not dispatched.
  h.setup_done = true;
  Phase expected = Phase::Built;
  // A strong exchange moves Built to Running only; an exit requested during setup keeps the phase
  // at Exiting.
  h.phase.compare_exchange_strong(expected, Phase::Running);
  gtk_main();
  // After the loop has ended: Ended first, so later emits and tasks are refused, then the Exit
  // event, teardown, and the code stored by the first exit request.
  h.phase = Phase::Ended;
  RunEvent ev{RunEventKind::Exit, "", false};
  dispatch_run_event(h, ev);
  teardown(h);
  end_process(h.exit_code.load());
}

Failure emit_to_all(Host& h, std::string_view event, std::string payload_json) {
  if (h.phase.load() == Phase::Ended) return std::string("el bucle de eventos ya ha terminado");
  // Queued from the main thread as well: sent at once, an event would pass
  // those that workers queued before it, and pages would see an older status
  // after a newer one.
  Host* hp = &h;
  post_to_main([hp, name = std::string(event), payload = std::move(payload_json)] { bridge_emit(*hp, name, payload); });
  return std::nullopt;
}

// On the main thread the task runs at once, ahead of tasks already queued, unlike emit_to_all.
Failure run_on_main_thread(Host& h, std::function<void()> task) {
  if (h.phase.load() == Phase::Ended) return std::string("el bucle de eventos ya no acepta tareas");
  if (h.on_main_thread()) {
    task();
    return std::nullopt;
  }
  post_to_main(std::move(task));
  return std::nullopt;
}

// There is one window: any other label, or a window already destroyed, finds nothing.
std::optional<Window> find_window(Host& h, std::string_view label) {
  if (!h.window_alive.load() || label != h.window_config.label) return std::nullopt;
  return Window{&h, std::string(label)};
}

namespace {
// Null off the main thread, after the window's destruction, or for another label.
GtkWidget* live_window(const Window& w) {
  Host& h = *w.host;
  if (!h.on_main_thread() || !h.window || w.label != h.window_config.label) return nullptr;
  return h.window;
}
}  // namespace

Failure navigate(const Window& w, const std::string& url) {
  if (!w.host->on_main_thread()) return std::string("navigate fuera del hilo principal");
  if (!live_window(w) || !w.host->view) return "la ventana " + w.label + " ya no existe";
  // The launcher's own navigation is never one a drop started, whatever
  // address was dropped just before.
  w.host->dropped = Host::DropAddresses{};
  webkit_web_view_load_uri(w.host->view, url.c_str());
  return std::nullopt;
}

Failure show(const Window& w) {
  GtkWidget* win = live_window(w);
  if (!win) return "la ventana " + w.label + " no esta disponible";
  gtk_widget_show_all(win);
  return std::nullopt;
}

Failure focus(const Window& w) {
  GtkWidget* win = live_window(w);
  if (!win) return "la ventana " + w.label + " no esta disponible";
  gtk_window_present(GTK_WINDOW(win));
  return std::nullopt;
}

// An address without a host is refused, and an origin already known succeeds without refreshing
// scripts; the lock covers only the list.
Failure allow_page_origin(Host& h, std::string origin) {
  auto o = parse_origin(origin);
  if (!o || o->host.empty()) return "origen no valido: " + origin;
  {
    std::lock_guard lock(h.origins_mu);
    for (const Origin& known : h.page_origins)
      if (known == *o) return std::nullopt;
    h.page_origins.push_back(*o);
  }
  Host* hp = &h;
  return run_on_main_thread(h, [hp] { bridge_refresh_scripts(*hp); });
}

Failure request_exit(Host& h, int code) { return begin_exit(h, code); }

// teardown runs first and disconnects the destroy handler, so destroying the window here sends no
// WindowDestroyed event and starts no exit sequence; neither ExitRequested nor Exit is dispatched.
void exit_now(Host& h, int code) {
  h.phase = Phase::Ended;
  teardown(h);
  // Off the main thread the window is left as it is and the process simply ends.
  if (h.on_main_thread() && h.window) gtk_widget_destroy(h.window);
  end_process(code);
}

}  // namespace host
