// Files, links and text dropped onto the window. A page's own document takes
// what it handles itself (a drop zone, a text field). Whatever it leaves the
// web view would load in place of the page, bridge and all, and nothing
// would bring the page back: a script in every frame declines that, and the
// host tells the launcher of the drop as a run event. A page can keep the
// script from seeing a drop (it stops the events at the document without
// cancelling them, a common way to say "not here"), so the host also refuses
// the navigation to a dropped address that follows a drop.
#include <string>
#include <vector>

#include "host/gtk/host_gtk.h"
#include "platform/text.h"
#include "platform/url.h"

namespace host {

// Main world, every frame, before any script of the page. It listens at the
// window in the bubbling phase, so the page's own listeners have run and
// what they took (defaultPrevented) is left alone. A drop reaches the
// document only after its last dragover was taken, hence both events.
// Fields that take what is dropped keep the web view's own handling.
const char* const kDropScript = R"JS((function () {
  'use strict';
  var fields = /^(text|search|url|tel|email|password|number|file)$/;
  function takes(target) {
    var el = target && target.nodeType === 1 ? target : target && target.parentElement;
    if (!el) return false;
    if (el.isContentEditable) return true;
    if (el.localName === 'textarea' || (el.localName === 'input' && fields.test(el.type)))
      return !el.disabled && !el.readOnly;
    return false;
  }
  function decline(e) {
    if (!e.defaultPrevented && !takes(e.target)) e.preventDefault();
  }
  window.addEventListener('dragover', decline, false);
  window.addEventListener('drop', decline, false);
})();)JS";

namespace {

// The web view asks for a drop's navigation within a few milliseconds of the
// drop; this is far beyond that and far below what a user takes to do
// anything else.
constexpr gint64 kDropNavigationWindowUs = 5 * G_USEC_PER_SEC;

// The parts of an address that tell two spellings of it apart, as the web
// view writes it: "http://H" and "http://h:80/" are one address.
struct AddressKey {
  Origin origin;
  std::string path, query;
  bool operator==(const AddressKey&) const = default;
};

std::optional<AddressKey> address_key(const std::string& address) {
  auto parts = platform::parse_url(address);
  if (!parts) return std::nullopt;
  AddressKey k{origin_of(*parts), parts->path, parts->query};
  if (k.path.empty() && !k.origin.host.empty()) k.path = "/";
  return k;
}

// What a drag offers that the web view could load: the entries of a URI list,
// the address of a link, or a text that is an address.
std::vector<std::string> offered_addresses(GtkSelectionData* data) {
  std::vector<std::string> out;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) out.emplace_back(*u);
    g_strfreev(uris);
  }
  const gint length = gtk_selection_data_get_length(data);
  const guchar* raw = gtk_selection_data_get_data(data);
  if (raw && length > 0) {
    // _NETSCAPE_URL is the address, a line feed and the link's title; a text
    // is taken whole.
    std::string text(reinterpret_cast<const char*>(raw), static_cast<size_t>(length));
    text = text.substr(0, text.find_first_of("\r\n"));
    const size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
    if (first != std::string::npos) out.push_back(text.substr(first, last - first + 1));
  }
  return out;
}

void on_drag_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint, gpointer p) {
  Host& h = *static_cast<Host*>(p);
  // The web view asks for the data while the pointer moves, once a drag.
  if (h.dragged.drag != drag) h.dragged = Host::DropAddresses{drag, {}, 0};
  for (std::string& a : offered_addresses(data)) h.dragged.addresses.push_back(std::move(a));
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer data) {
  Host& h = *static_cast<Host*>(data);
  h.dropped = h.dragged.drag == drag ? std::move(h.dragged) : Host::DropAddresses{drag, {}, 0};
  h.dropped.dropped_at = g_get_monotonic_time();
  h.dragged = Host::DropAddresses{};
  RunEvent ev{RunEventKind::DragDrop, h.window_config.label, false};
  dispatch_run_event(h, ev);
  return FALSE;  // the web view goes on to hand the drop to the page
}

// A navigation to an address of the last drop, right after it: the page did
// not take the drop, and the web view means to load what was dropped.
bool started_by_drop(Host& h, const std::string& address) {
  if (h.dropped.dropped_at == 0 || g_get_monotonic_time() - h.dropped.dropped_at > kDropNavigationWindowUs) return false;
  const auto key = address_key(address);
  if (!key) return false;
  for (const std::string& offered : h.dropped.addresses) {
    if (address_key(offered) == key) return true;
  }
  return false;
}

// Only scheme, host and port go into the log: a dropped address may carry a
// name, a path or a token that is nobody's business.
std::string origin_text(const std::string& address) {
  const auto origin = parse_origin(address);
  if (!origin) return "?";
  std::string text = origin->scheme + "://" + origin->host;
  if (origin->port >= 0) text += ":" + std::to_string(origin->port);
  return platform::utf8_lossy(text);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  Host& h = *static_cast<Host*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !started_by_drop(h, uri)) return FALSE;
  h.dropped = Host::DropAddresses{};
  webkit_policy_decision_ignore(decision);
  const std::string line = "navegacion de un soltado rechazada: " + origin_text(uri);
  if (h.handlers.log) h.handlers.log(line);
  return TRUE;
}

}  // namespace

void drops_install(Host& h) {
  h.connections.push_back({h.view, g_signal_connect(h.view, "drag-data-received", G_CALLBACK(on_drag_data), &h)});
  h.connections.push_back({h.view, g_signal_connect(h.view, "drag-drop", G_CALLBACK(on_drag_drop), &h)});
  h.connections.push_back({h.view, g_signal_connect(h.view, "decide-policy", G_CALLBACK(on_decide_policy), &h)});
}

}  // namespace host
