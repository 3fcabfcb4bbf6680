// Files, links and text dropped onto the window. A page's own document takes
// what it handles itself (a drop zone, a text field). Whatever it leaves the
// web view would load in place of the page, bridge and all, and nothing
// would bring the page back: a script in every frame declines that, and the
// host tells the launcher of the drop as a run event. A page can keep the
// script from seeing a drop (it stops the events at the document without
// cancelling them, a common way to say "not here"), so the host also refuses
// the load that a drop from outside makes.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/gtk/host_gtk.h"
#include "platform/text.h"
#include "platform/url.h"

namespace host {

// Main world, every frame, before any script of the page. It listens at the
// window in the bubbling phase, so the page's own listeners have run and
// what they took (defaultPrevented) is left alone; a drop the page stops on
// its way is declined as it is stopped. A drop reaches the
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
  // A page that took the drag may stop its drop before the window without
  // cancelling it; the host's refusal has ended by then (the page got the
  // drop), so the drop is declined when it is stopped.
  window.addEventListener('drop', function (e) {
    ['stopPropagation', 'stopImmediatePropagation'].forEach(function (name) {
      var stop = e[name];
      e[name] = function () {
        decline(e);
        return stop.apply(this, arguments);
      };
    });
  }, true);
})();)JS";

// Isolated world, every frame: tells the host that the page's document got a
// drop as a drop event. Window and capture phase, so that no page stops it.
const char* const kDropWorldScript = R"JS((function () {
  'use strict';
  var channel = window.webkit.messageHandlers.tessarynDrop;
  window.addEventListener('drop', function (e) { if (e.isTrusted) channel.postMessage(''); }, true);
})();)JS";

namespace {

constexpr const char* kDropChannel = "tessarynDrop";

// What WebKitGTK 2.50 was seen to do, with real XDND drags from another X
// client and with the pointer inside the window:
// - A drag from outside has no source widget (gtk_drag_get_source_widget).
//   One that began in the page has the web view as its source, and the web
//   view never loads what it drops.
// - A drop's load is a navigation of type OTHER, with no user gesture,
//   mouse button 0 and no frame name, to the dropped address as the web
//   view's URL parser writes it. A link click is LINK_CLICKED with button 1
//   and a gesture, a form FORM_SUBMITTED, a button's script OTHER with a
//   gesture.
// - The decision tells no frame from another: an iframe's navigation, a
//   page's location change and the launcher's load_uri look like a drop's.
// - The web view asks about a drop's load while it handles the drop; a
//   script sent right after the drop comes back after that question. What
//   a page does with a drop it took is asked later, or, for a frame that
//   its drop handler inserts, during the drop event.
// - A page gets a drop event only when it took the last dragover, and then
//   it has the drop; a drop that loads comes without one.
// So a drop from outside is refused its load until the web view has
// handled it or the page got it as a drop event, and only a navigation of
// its kind to its address: in that time that is the drop's own load, in the
// main frame.

// Bounds the wait for the web view's answer, should none come.
constexpr gint64 kDropNavigationWindowUs = 5 * G_USEC_PER_SEC;

// `address` as the web view requests it, by the URL Standard (127.1 is
// 127.0.0.1, "http:h/x" is "http://h/x", "{" in a path is "%7B"). A
// WebKitURIRequest keeps its address as the web view's own URL, so it comes
// back parsed. It reads the text as Latin-1, so the bytes of other
// characters go in as escapes, which the parser treats as the characters'
// UTF-8 in every part of an address.
std::string web_view_address(const std::string& address) {
  std::string escaped;
  for (const unsigned char c : address) {
    if (c < 0x80) {
      escaped += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      escaped += {'%', kHex[c >> 4], kHex[c & 0xF]};
    }
  }
  WebKitURIRequest* request = webkit_uri_request_new(escaped.c_str());
  std::string parsed = webkit_uri_request_get_uri(request);
  g_object_unref(request);
  return parsed;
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
  for (std::string& a : out) a = web_view_address(a);
  return out;
}

bool from_this_window(GdkDragContext* drag) { return gtk_drag_get_source_widget(drag) != nullptr; }

struct DropHandledWait {
  Host* host;
  std::uint64_t serial;
};

void on_drop_handled(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DropHandledWait> wait(static_cast<DropHandledWait*>(data));
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(value);
  Host& h = *wait->host;
  if (h.dropped.serial == wait->serial) h.dropped = Host::DropAddresses{};
}

// Ends the last drop's refusal once the web view has handled that drop: a
// script sent after the drop comes back after the web view asked about the
// drop's load. Queued, so that it goes after the drop, which the web view
// sends once this signal's handlers have run.
void end_refusal_when_handled(Host& h) {
  h.dropped.serial = ++h.drop_serial;
  Host* hp = &h;
  post_to_main([hp, serial = h.dropped.serial] {
    if (!hp->view || hp->dropped.serial != serial) return;
    webkit_web_view_evaluate_javascript(hp->view, "0", -1, kBridgeWorld, nullptr, nullptr, on_drop_handled,
                                        new DropHandledWait{hp, serial});
  });
}

void on_drag_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint, gpointer p) {
  Host& h = *static_cast<Host*>(p);
  if (from_this_window(drag)) return;
  // The web view asks for the data while the pointer moves, once a drag.
  if (h.dragged.drag != drag) h.dragged = Host::DropAddresses{drag, {}, 0, 0};
  for (std::string& a : offered_addresses(data)) h.dragged.addresses.push_back(std::move(a));
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer data) {
  Host& h = *static_cast<Host*>(data);
  if (from_this_window(drag)) {
    h.dropped = Host::DropAddresses{};
  } else {
    h.dropped = h.dragged.drag == drag ? std::move(h.dragged) : Host::DropAddresses{drag, {}, 0, 0};
    h.dropped.dropped_at = g_get_monotonic_time();
    end_refusal_when_handled(h);
  }
  h.dragged = Host::DropAddresses{};
  RunEvent ev{RunEventKind::DragDrop, h.window_config.label, false};
  dispatch_run_event(h, ev);
  return FALSE;  // the web view goes on to hand the drop to the page
}

void on_page_got_drop(WebKitUserContentManager*, JSCValue*, gpointer data) {
  static_cast<Host*>(data)->dropped = Host::DropAddresses{};
}

bool of_a_drops_kind(WebKitNavigationAction* action) {
  return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
         !webkit_navigation_action_is_user_gesture(action) && !webkit_navigation_action_is_redirect(action) &&
         webkit_navigation_action_get_mouse_button(action) == 0;
}

// The load of the last drop from outside: the page did not take the drop,
// and the web view means to load what was dropped.
bool started_by_drop(Host& h, WebKitNavigationAction* action, const std::string& address) {
  if (h.dropped.dropped_at == 0 || g_get_monotonic_time() - h.dropped.dropped_at > kDropNavigationWindowUs) return false;
  if (!of_a_drops_kind(action)) return false;
  const auto& offered = h.dropped.addresses;
  return std::find(offered.begin(), offered.end(), address) != offered.end();
}

// Only scheme, host and port go into the log: a dropped address may carry a
// name, a path or a token that is nobody's business.
std::string origin_text(const std::string& address) {
  const auto origin = parse_origin(address);
  if (!origin) return "?";
  const bool ipv6 = origin->host.find(':') != std::string::npos;
  std::string text = origin->scheme + "://" + (ipv6 ? "[" + origin->host + "]" : origin->host);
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
  if (!uri || !started_by_drop(h, action, uri)) return FALSE;
  h.dropped = Host::DropAddresses{};
  webkit_policy_decision_ignore(decision);
  const std::string line = "navegacion de un soltado rechazada: " + origin_text(uri);
  if (h.handlers.log) h.handlers.log(line);
  return TRUE;
}

}  // namespace

void drops_install(Host& h) {
  webkit_user_content_manager_register_script_message_handler_in_world(h.content, kDropChannel, kBridgeWorld);
  const std::string signal = std::string("script-message-received::") + kDropChannel;
  h.connections.push_back(
      {h.content, g_signal_connect(h.content, signal.c_str(), G_CALLBACK(on_page_got_drop), &h)});
  h.connections.push_back({h.view, g_signal_connect(h.view, "drag-data-received", G_CALLBACK(on_drag_data), &h)});
  h.connections.push_back({h.view, g_signal_connect(h.view, "drag-drop", G_CALLBACK(on_drag_drop), &h)});
  h.connections.push_back({h.view, g_signal_connect(h.view, "decide-policy", G_CALLBACK(on_decide_policy), &h)});
}

}  // namespace host
