// Files, links and text dropped onto the window. A page's own document takes
// what it handles itself (a drop zone, a text field). Whatever it leaves the
// web view would load in place of the page, bridge and all, and nothing
// would bring the page back: a script in every frame declines that, and the
// host tells the launcher of the drop as a run event. A page can keep the
// script from seeing a drop (it stops the events on their way without
// cancelling them, a common way to say "not here"), so the host also refuses
// the load that a drop from outside makes, unless the drop was cancelled.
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
// what they took (defaultPrevented) is left alone. A drop reaches the
// document only after its last dragover was taken, hence both events.
// Fields that take what is dropped keep the web view's own handling. A file
// field is left a link as well: the page cannot tell dropped files from
// one, and the host refuses its load.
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

// Isolated world, every frame: tells the host that a document got a drop as
// a drop event, and then whether the drop was cancelled once its dispatch
// has ended, which is what the web view goes by. Window and capture phase,
// so that no page stops it; the timer runs after the dispatch.
const char* const kDropWorldScript = R"JS((function () {
  'use strict';
  var channel = window.webkit.messageHandlers.tessarynDrop;
  window.addEventListener('drop', function (e) {
    if (!e.isTrusted) return;
    channel.postMessage('dispatched');
    setTimeout(function () { channel.postMessage(e.defaultPrevented ? 'cancelled' : 'left'); }, 0);
  }, true);
})();)JS";

namespace {

constexpr const char* kDropChannel = "tessarynDrop";

// What WebKitGTK 2.50 was seen to do, with real XDND drags from another X
// client and with the pointer inside the window:
// - A drag from outside has no source widget (gtk_drag_get_source_widget).
//   One that began in the page has the web view as its source, and the web
//   view never loads what it drops. One from another widget of this process
//   has that widget, and the web view loads it as one from outside.
// - A drop's load is a navigation of type OTHER, with no user gesture,
//   mouse button 0 and no frame name, to the dropped address as the web
//   view's URL parser writes it. A link click is LINK_CLICKED with button 1
//   and a gesture, a form FORM_SUBMITTED, a button's script OTHER with a
//   gesture.
// - The decision tells no frame from another: an iframe's navigation, a
//   page's location change and the launcher's load_uri look like a drop's.
// - A document gets a drop event when it took the last dragover, or when
//   the drop is over one of its fields. Whether the web view then loads the
//   drop goes by whether it was cancelled once the dispatch ended, not by
//   whether the page saw it: a drop stopped without being cancelled (by
//   cancelBubble, or by Event.prototype.stopPropagation called on it) loads.
//   A link on a file field loads as well; files go to the field, and text
//   is not loaded. The page sees no "Files" type and no file: address on
//   a file field, so it cannot tell files from a link there.
// - The order: the isolated world's message from the drop's dispatch, then
//   the question about the drop's load (or, for a frame that the page's
//   drop handler inserts, that frame's), then the answer to a script sent
//   right after the drop, then a timer that the dispatch set. What a page
//   does later with a drop it took is asked later still.
// So a drop from outside is refused its load until the web view has
// handled it, and only a navigation of its kind to its address: in that
// time that is the drop's own load, in the main frame. Once a document has
// the drop, such a load is kept unanswered until the dispatch has ended,
// and let go only if the drop was cancelled.

// Bounds the wait for the web view's answer and for a document's, should
// none come.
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

// A drag that began in the page. Another widget of this process, a file
// chooser say, is a source the web view loads from as from any other.
bool from_this_window(Host& h, GdkDragContext* drag) {
  return h.view && gtk_drag_get_source_widget(drag) == GTK_WIDGET(h.view);
}

struct DropHandledWait {
  Host* host;
  std::uint64_t serial;
};

void on_drop_handled(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DropHandledWait> wait(static_cast<DropHandledWait*>(data));
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(value);
  Host& h = *wait->host;
  if (h.dropped.serial != wait->serial) return;
  // A document that got the drop has yet to say whether it cancelled it.
  if (h.dropped.dispatched) h.dropped.handled = true;
  else h.dropped = Host::DropAddresses{};
}

// Ends the last drop's refusal once the web view has handled that drop, and
// a document that got it has answered: a script sent after the drop comes
// back after the web view asked about the drop's load. Queued, so that it
// goes after the drop, which the web view sends once this signal's handlers
// have run.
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
  if (from_this_window(h, drag)) return;
  // The web view asks for the data while the pointer moves, once a drag.
  if (h.dragged.drag != drag) h.dragged = Host::DropAddresses{drag, {}, 0, 0};
  for (std::string& a : offered_addresses(data)) h.dragged.addresses.push_back(std::move(a));
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer data) {
  Host& h = *static_cast<Host*>(data);
  if (from_this_window(h, drag)) {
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

bool of_a_drops_kind(WebKitNavigationAction* action) {
  return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
         !webkit_navigation_action_is_user_gesture(action) && !webkit_navigation_action_is_redirect(action) &&
         webkit_navigation_action_get_mouse_button(action) == 0;
}

// A navigation that may be the last drop's own load: of its kind, to an
// address that drop offered, while its refusal lasts.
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

const char* decision_address(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

void refuse(Host& h, WebKitPolicyDecision* decision) {
  webkit_policy_decision_ignore(decision);
  const std::string line = "navegacion de un soltado rechazada: " + origin_text(decision_address(decision));
  if (h.handlers.log) h.handlers.log(line);
}

// Answers the held loads of drop `serial`, or of every drop for 0: refused,
// or let go when the drop was cancelled, so that the web view loads nothing.
void answer_held(Host& h, bool refused, std::uint64_t serial) {
  std::vector<Host::HeldLoad> held;
  held.swap(h.held_loads);
  for (const Host::HeldLoad& load : held) {
    if (serial && load.serial != serial) {
      h.held_loads.push_back(load);
      continue;
    }
    if (refused) refuse(h, load.decision);
    else webkit_policy_decision_use(load.decision);
    g_object_unref(load.decision);
  }
}

struct HeldBound {
  Host* host;
  std::uint64_t serial;
};

// A document that goes away during the drop's dispatch never answers.
gboolean on_held_bound(gpointer data) {
  const auto* bound = static_cast<HeldBound*>(data);
  answer_held(*bound->host, true, bound->serial);
  return G_SOURCE_REMOVE;
}

void free_held_bound(gpointer data) { delete static_cast<HeldBound*>(data); }

void hold(Host& h, WebKitPolicyDecision* decision) {
  h.held_loads.push_back({WEBKIT_POLICY_DECISION(g_object_ref(decision)), h.dropped.serial});
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kDropNavigationWindowUs / 1000), on_held_bound,
                     new HeldBound{&h, h.dropped.serial}, free_held_bound);
}

// From the isolated world: "dispatched" as a document gets the drop, then
// "cancelled" or "left" once its dispatch has ended.
void on_page_drop(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  Host& h = *static_cast<Host*>(data);
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
  const std::string what = text ? text : "";
  g_free(text);
  if (what == "dispatched") {
    if (h.dropped.dropped_at != 0) h.dropped.dispatched = true;
    return;
  }
  const bool cancelled = what == "cancelled";
  answer_held(h, !cancelled, 0);
  // Left to the web view, the drop has had its load asked about by now; a
  // later one waits for the web view only if it has not handled the drop.
  if (cancelled || h.dropped.handled) h.dropped = Host::DropAddresses{};
  else h.dropped.dispatched = false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  Host& h = *static_cast<Host*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !started_by_drop(h, action, uri)) return FALSE;
  if (h.dropped.dispatched) {
    hold(h, decision);
    return TRUE;
  }
  h.dropped = Host::DropAddresses{};
  refuse(h, decision);
  return TRUE;
}

}  // namespace

void drops_install(Host& h) {
  webkit_user_content_manager_register_script_message_handler_in_world(h.content, kDropChannel, kBridgeWorld);
  const std::string signal = std::string("script-message-received::") + kDropChannel;
  h.connections.push_back(
      {h.content, g_signal_connect(h.content, signal.c_str(), G_CALLBACK(on_page_drop), &h)});
  h.connections.push_back({h.view, g_signal_connect(h.view, "drag-data-received", G_CALLBACK(on_drag_data), &h)});
  h.connections.push_back({h.view, g_signal_connect(h.view, "drag-drop", G_CALLBACK(on_drag_drop), &h)});
  h.connections.push_back({h.view, g_signal_connect(h.view, "decide-policy", G_CALLBACK(on_decide_policy), &h)});
}

}  // namespace host
