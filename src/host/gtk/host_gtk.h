#pragma once
// The GTK 3 / WebKitGTK 4.1 host: one window with one web view, the asset set
// served through a custom scheme, and the page bridge. Shared by the files of
// this folder only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "context/context.h"
#include "host/host.h"
#include "platform/url.h"

namespace host {

// An origin compared by its parsed parts; the port is filled in for schemes
// with a default one, else -1.
struct Origin {
  std::string scheme;
  std::string host;
  int port = -1;
  bool operator==(const Origin& o) const { return scheme == o.scheme && host == o.host && port == o.port; }
};
Origin origin_of(const platform::UrlParts& parts);
std::optional<Origin> parse_origin(const std::string& uri);

inline constexpr const char* kScheme = "tessaryn";
// The isolated script world of the bridge, which pages cannot reach.
inline constexpr const char* kBridgeWorld = "tessaryn-bridge";
inline constexpr const char* kSchemeHost = "localhost";

enum class Phase { Built, Running, Exiting, Ended };

struct Host {
  context::AppContext ctx;
  context::WindowConfig window_config;
  Handlers handlers;
  std::thread::id main_thread;
  int lock_fd = -1;

  WebKitWebsiteDataManager* data_manager = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;   // null once destroyed
  WebKitWebView* view = nullptr;  // inside `window`
  std::atomic<bool> window_alive{false};

  // Signal handlers to disconnect before their objects go away.
  struct Connection {
    gpointer instance;
    gulong id;
  };
  std::vector<Connection> connections;
  std::vector<guint> signal_sources;

  // Bridge. `committed` is the main frame's address as of the last
  // load-changed COMMITTED: the web view's own address moves on as soon as a
  // load starts, while the old page still runs.
  Origin own_origin;
  std::optional<Origin> committed;
  std::mutex origins_mu;
  std::vector<Origin> page_origins;  // besides the own one
  std::map<std::string, std::set<std::uint64_t>> listeners;  // main thread only
  std::uint64_t next_listener = 1;

  // Drops (drops.cpp), main thread only: the addresses offered by the drag
  // from outside in progress, and those of the last such drop with the
  // instant it came, until the web view has handled it and a document that
  // got it has said whether it cancelled it.
  struct DropAddresses {
    const void* drag = nullptr;  // the GdkDragContext they came with
    std::vector<std::string> addresses;  // as the web view writes them
    gint64 dropped_at = 0;  // g_get_monotonic_time(); 0 while not dropped
    std::uint64_t serial = 0;  // tells the waits for one drop from another's
    bool dispatched = false;  // a document got it, and has not yet said if it cancelled it
    bool handled = false;  // the web view has handled it
  };
  DropAddresses dragged, dropped;
  std::uint64_t drop_serial = 0;
  // Loads of the drop's kind that came while a document had the drop, each
  // ref'd and unanswered until the document's dispatch has ended.
  struct HeldLoad {
    WebKitPolicyDecision* decision;
    std::uint64_t serial;  // the drop's
  };
  std::vector<HeldLoad> held_loads;

  std::atomic<Phase> phase{Phase::Built};
  std::atomic<int> exit_code{0};
  bool setup_done = false;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
};

// Queues `task` on the main loop; the closure is freed whether or not it runs.
// A throw is logged and goes no further.
void post_to_main(std::function<void()> task, int priority = G_PRIORITY_DEFAULT);

// Logs the exception being handled, as thrown by `what`, through the
// launcher's log. Call only inside a catch block.
void log_exception(const Host& h, std::string_view what);

void dispatch_run_event(Host& h, RunEvent& ev);

// Bridge (bridge.cpp).
void bridge_install(Host& h);
void bridge_refresh_scripts(Host& h);
void bridge_on_committed(Host& h);
void bridge_emit(Host& h, const std::string& event, const std::string& payload_json);
bool bridge_origin_allowed(Host& h, const Origin& o);

// Drops onto the window (drops.cpp): the scripts every frame gets (in the
// page's world and in the bridge's), the run event of each drop, and the
// refusal of a navigation a drop started.
extern const char* const kDropScript;
extern const char* const kDropWorldScript;
void drops_install(Host& h);

// The web view's proxies: those the environment names, with this machine
// kept off them (proxy.cpp).
void proxy_install(Host& h);

// Asset scheme (scheme.cpp).
void scheme_register(Host& h);

// A broken connection to the X display is delivered as DisplayLost before the
// process ends (display_loss.cpp).
void watch_display_loss(Host& h);

// One launcher per storage folder (storage_lock.cpp): the open, locked lock
// file's descriptor; -1 when the folder cannot keep storage at all (it cannot
// be created, or its lock file cannot be opened or locked); an error only
// when another launcher holds it.
platform::Result<int> lock_storage(const std::string& dir);

}  // namespace host
