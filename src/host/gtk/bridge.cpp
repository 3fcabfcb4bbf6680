// The page bridge. Every page gets a small stub in its own script world that
// defines window.__TESSARYN__; it hands calls by DOM events to a script in an
// isolated world, which exists only in frames at an allowed origin and alone
// reaches the host's message handler. The handler cannot tell which page
// calls, so it also checks the address the main frame committed.
#include <fnmatch.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/gtk/host_gtk.h"
#include "platform/text.h"
#include "platform/url.h"

namespace host {

namespace {

// This must match window.webkit.messageHandlers.tessaryn in the world script, and it also names
// the signal detail that on_message is connected to.
constexpr const char* kHandler = "tessaryn";

using nlohmann::json;

// `text` as a JSON string, safe to splice into a script: invalid UTF-8 is
// replaced, since the web view would drop a script that is not UTF-8.
std::string script_string(std::string_view text) { return platform::json_string(platform::utf8_lossy(text)); }

// Produces the shape that the world script's same() compares, e.g.
// {"scheme":"http","host":"localhost","port":8080}. The port is a bare number so that it equals
// the script's Number(l.port).
std::string origin_json(const Origin& o) {
  return "{\"scheme\":" + script_string(o.scheme) + ",\"host\":" + script_string(o.host) + ",\"port\":" + std::to_string(o.port) + "}";
}

// Main world, every frame: the global API object. Without the bridge behind
// it (a frame at another origin) every call is rejected at once.
constexpr const char* kPageScript = R"JS((function () {
  'use strict';
  if (window.__TESSARYN__) return;
  var CALL = 'tessaryn-bridge-call', REPLY = 'tessaryn-bridge-reply', EVENT = 'tessaryn-bridge-event';
  var doc = document, parse = JSON.parse, stringify = JSON.stringify;
  var nextId = 1, pending = new Map(), handlers = new Map();
  doc.addEventListener(REPLY, function (e) {
    var m;
    try { m = parse(e.detail); } catch (_) { return; }
    var p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.ok) p.resolve(m.value); else p.reject(m.error);
  }, true);
  doc.addEventListener(EVENT, function (e) {
    var m;
    try { m = parse(e.detail); } catch (_) { return; }
    handlers.forEach(function (h) {
      if (h.event !== m.event) return;
      try { h.handler({ event: m.event, payload: m.payload }); }
      catch (err) { setTimeout(function () { throw err; }); }
    });
  }, true);
  function invoke(name, args) {
    name = String(name);
    return new Promise(function (resolve, reject) {
      var id = nextId++, body;
      try { body = stringify({ id: id, name: name, args: args === undefined ? {} : args }); }
      catch (err) { reject(String(err)); return; }
      pending.set(id, { resolve: resolve, reject: reject });
      var taken = !doc.dispatchEvent(new CustomEvent(CALL, { detail: body, cancelable: true }));
      if (!taken && pending.delete(id)) reject('puente no disponible en esta pagina: ' + name);
    });
  }
  function listen(event, handler) {
    event = String(event);
    if (typeof handler !== 'function') return Promise.reject('listen: el manejador no es una funcion');
    return invoke('host.event.listen', { event: event }).then(function (id) {
      handlers.set(id, { event: event, handler: handler });
      return function unlisten() {
        if (!handlers.delete(id)) return Promise.resolve();
        return invoke('host.event.unlisten', { event: event, id: id });
      };
    });
  }
  Object.defineProperty(window, '__TESSARYN__', {
    value: Object.freeze({ command: Object.freeze({ invoke: invoke }), event: Object.freeze({ listen: listen }) }),
    enumerable: false, configurable: false, writable: false
  });
})();)JS";

// Isolated world, every frame; does nothing outside the allowed origins, nor
// in a frame whose origin is opaque ("null": sandboxed without
// allow-same-origin, or by a CSP sandbox), whatever its address.
// @OWN@ and @ALLOWED@ are JSON values.
constexpr const char* kWorldScript = R"JS((function () {
  'use strict';
  var own = @OWN@, allowed = @ALLOWED@;
  var l = window.location, scheme = l.protocol.replace(/:$/, '').toLowerCase();
  var here = { scheme: scheme, host: l.hostname.toLowerCase(),
               port: l.port ? Number(l.port) : (scheme === 'http' ? 80 : scheme === 'https' ? 443 : -1) };
  var origin = self.origin;
  function same(a, b) { return a.scheme === b.scheme && a.host === b.host && a.port === b.port; }
  if (origin === 'null' || !allowed.some(function (o) { return same(o, here); })) return;
  var isOwn = same(own, here), listening = new Map();
  var channel = window.webkit.messageHandlers.tessaryn;
  function reply(id, ok, value) {
    var m = { id: id, ok: ok };
    if (ok) m.value = value; else m.error = value;
    document.dispatchEvent(new CustomEvent('tessaryn-bridge-reply', { detail: JSON.stringify(m) }));
  }
  function count(event, by) {
    var n = (listening.get(event) || 0) + by;
    if (n > 0) listening.set(event, n); else listening.delete(event);
  }
  document.addEventListener('tessaryn-bridge-call', function (e) {
    if (typeof e.detail !== 'string') return;
    var m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    if (!m || typeof m.id !== 'number' || typeof m.name !== 'string') return;
    e.preventDefault();
    var args = m.args === undefined || m.args === null ? {} : m.args;
    channel.postMessage(JSON.stringify({ name: m.name, args: JSON.stringify(args), origin: here,
                                        documentOrigin: origin })).then(function (text) {
      var value;
      try { value = JSON.parse(text); } catch (_) { reply(m.id, false, 'respuesta no valida de ' + m.name); return; }
      if (m.name === 'host.event.listen') count(String(args.event), 1);
      if (m.name === 'host.event.unlisten') count(String(args.event), -1);
      reply(m.id, true, value);
    }, function (err) {
      reply(m.id, false, String(err && err.message !== undefined ? err.message : err));
    });
  }, true);
  Object.defineProperty(window, '__tessarynWorld', { value: Object.freeze({
    emit: function (event, payload) {
      if (!isOwn || !listening.has(event)) return;
      var value;
      try { value = JSON.parse(payload); } catch (_) { return; }
      document.dispatchEvent(new CustomEvent('tessaryn-bridge-event',
        { detail: JSON.stringify({ event: event, payload: value }) }));
    }
  }) });
})();)JS";

// Each search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// One pending reply. Whatever path a call takes, its page gets an answer:
// dropping the last copy of resolve and reject unanswered rejects the call.
struct Reply {
  // Takes its own references on the context and the WebKit reply, so both outlive the return of
  // on_message while a handler answers later.
  Reply(Host* h, JSCContext* c, WebKitScriptMessageReply* r)
      : host(h), ctx(JSC_CONTEXT(g_object_ref(c))), reply(webkit_script_message_reply_ref(r)) {}
  // Copying is forbidden because each copy would give back the same references again; sharing goes
  // through std::shared_ptr instead.
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  Host* host;
  JSCContext* ctx;  // the calling world's, for the answer's value
  WebKitScriptMessageReply* reply;
  std::string name;
  // Set by the first send. After that, later sends and the destructor do nothing, so a call is
  // answered exactly once.
  bool done = false;

  // A success carries `text` as a JavaScript string in the calling world, which the world script
  // then JSON-parses; a failure becomes an error message.
  void send(bool ok, const std::string& text) {
    if (done) return;
    done = true;
    if (ok) {
      JSCValue* v = jsc_value_new_string(ctx, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    }
    release();
  }
  // Called once, right after the answer, to give back both references; nulling the pointers marks
  // them as spent.
  void release() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
    reply = nullptr;
    ctx = nullptr;
  }
  // The pointers and the text are copied into the lambda because it may run on the main thread
  // after this object is gone.
  ~Reply() {
    if (done) return;
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = ctx;
    std::string text = "sin respuesta: " + name;
    auto answer = [r, c, text] {
      webkit_script_message_reply_return_error_message(r, text.c_str());
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    };
    if (host->on_main_thread()) answer(); else post_to_main(answer);
  }
};

// Answers on the main thread, from whichever thread the handler calls.
void answer(const std::shared_ptr<Reply>& r, bool ok, std::string text) {
  // A success must be valid JSON because the world script parses it. A result of abc becomes the
  // failure "resultado no valido de <name>", while "null" or "42" pass.
  if (ok && !json::accept(text)) {
    ok = false;
    text = "resultado no valido de " + r->name;
  }
  // Off the main thread, the shared_ptr is copied into the posted task, which keeps the Reply
  // alive until it sends.
  if (r->host->on_main_thread()) {
    r->send(ok, text);
  } else {
    post_to_main([r, ok, text] { r->send(ok, text); });
  }
}

// Patterns are shell globs matched by fnmatch with no flags, so "main*" grants a window labelled
// "main-2". An empty windows list grants no window.
bool window_granted(Host& h) {
  for (const std::string& pattern : h.ctx.capability.windows)
    if (fnmatch(pattern.c_str(), h.window_config.label.c_str(), 0) == 0) return true;
  return false;
}

// Host commands: only those the capability grants, from the window it names
// and from pages at the host's own origin.
void host_command(Host& h, const std::string& name, const json& args, const Origin& frame,
                  const std::shared_ptr<Reply>& r) {
  // Only these host.* names exist; any other name under that prefix is refused before any
  // capability check.
  static const std::set<std::string> offered{
      std::string(context::kCmdEventListen), std::string(context::kCmdEventUnlisten),
      std::string(context::kCmdAppName), std::string(context::kCmdAppVersion),
      std::string(context::kCmdAppIdentifier)};
  if (!offered.count(name)) return answer(r, false, "comando desconocido: " + name);
  const auto& granted = h.ctx.capability.commands;
  // A call is local only when both the calling frame and the main frame's committed address are at
  // the host's own origin. An own-origin frame inside a page at another allowed origin is
  // therefore not local.
  const bool local = frame == h.own_origin && h.committed && *h.committed == h.own_origin;
  // There are three gates: the name is in the capability's commands, the window label matches,
  // and, when local_origin_only is set, the call is local.
  if (std::find(granted.begin(), granted.end(), name) == granted.end() || !window_granted(h) ||
      (h.ctx.capability.local_origin_only && !local))
    return answer(r, false, "comando no permitido para esta pagina: " + name);

  if (name == context::kCmdAppName) return answer(r, true, script_string(h.ctx.product_name));
  if (name == context::kCmdAppVersion) return answer(r, true, script_string(h.ctx.version_text));
  if (name == context::kCmdAppIdentifier) return answer(r, true, script_string(h.ctx.identifier));
  // Only listen and unlisten reach this point, and both need a string event.
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
    return answer(r, false, name + ": falta el nombre del evento");
  const std::string event = args["event"].get<std::string>();
  if (name == context::kCmdEventListen) {
    // Each listen takes the next counter value, so ids are distinct within this Host; the page
    // keeps its id in order to unlisten.
    const std::uint64_t id = h.next_listener++;
    // bridge_emit consults this map, so an event that has no listener is never sent to the page.
    h.listeners[event].insert(id);
    return answer(r, true, std::to_string(id));
  }
  // A missing or non-unsigned id, or an unknown event, changes nothing but still answers null.
  // Removing the last id of an event removes its entry.
  if (args.contains("id") && args["id"].is_number_unsigned()) {
    auto it = h.listeners.find(event);
    if (it != h.listeners.end()) {
      it->second.erase(args["id"].get<std::uint64_t>());
      if (it->second.empty()) h.listeners.erase(it);
    }
  }
  answer(r, true, "null");
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw, gpointer data) {
  Host& h = *static_cast<Host*>(data);
  // The Reply is built first so that every return below leaves the page with an answer, either now
  // or when the last copy is dropped.
  auto r = std::make_shared<Reply>(&h, jsc_value_get_context(message), raw);
  if (!jsc_value_is_string(message)) {
    answer(r, false, "mensaje del puente no valido");
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  // Parsing never throws; a null string reads as empty and is discarded like any other ill-formed
  // text.
  json msg = json::parse(text ? text : "", nullptr, false);
  g_free(text);
  // Requires the exact shape the world script posts: name, args as a JSON string, origin as an
  // object and documentOrigin as a string.
  if (!msg.is_object() || !msg.contains("name") || !msg["name"].is_string() || !msg.contains("args") ||
      !msg["args"].is_string() || !msg.contains("origin") || !msg["origin"].is_object() ||
      !msg.contains("documentOrigin") || !msg["documentOrigin"].is_string()) {
    answer(r, false, "mensaje del puente no valido");
    return TRUE;
  }
  r->name = msg["name"].get<std::string>();
  const json& o = msg["origin"];
  // Missing fields read as an empty scheme and host and a port of -1.
  Origin frame{o.value("scheme", ""), o.value("host", ""), o.value("port", -1)};
  // The frame's address and its document's origin must be one: an opaque
  // origin ("null") parses as none.
  const auto document_origin = parse_origin(msg["documentOrigin"].get<std::string>());
  // The frame's address must agree with its document's origin, that origin must be allowed, and
  // the main frame must have committed an address whose origin is also allowed. An allowed frame
  // under a top page at a disallowed origin is refused.
  if (!document_origin || !(*document_origin == frame) || !bridge_origin_allowed(h, frame) || !h.committed ||
      !bridge_origin_allowed(h, *h.committed)) {
    answer(r, false, "origen no permitido para " + r->name);
    return TRUE;
  }
  const std::string args_text = msg["args"].get<std::string>();
  // Names that start with "host." never reach the app's handler. Args that do not parse become a
  // discarded value, which listen and unlisten then refuse.
  if (r->name.rfind("host.", 0) == 0) {
    host_command(h, r->name, json::parse(args_text, nullptr, false), frame, r);
    return TRUE;
  }
  // resolve and reject each hold the shared Reply, so it lives as long as the app's handler keeps
  // either callback.
  CommandCall call;
  call.name = r->name;
  call.args_json = args_text;
  call.resolve = [r](std::string result) { answer(r, true, std::move(result)); };
  call.reject = [r](std::string error) { answer(r, false, std::move(error)); };
  bool handled = false;
  // An exception from the handler becomes the call's rejection. If resolve already ran, done turns
  // this second answer into a no-op.
  if (h.handlers.invoke) {
    try {
      handled = h.handlers.invoke(h, call);
    } catch (const std::exception& e) {
      answer(r, false, r->name + ": " + e.what());
      return TRUE;
    } catch (...) {
      answer(r, false, r->name + ": error interno");
      return TRUE;
    }
  }
  if (!handled) answer(r, false, "comando desconocido: " + r->name);
  return TRUE;
}

}  // namespace

// Normalizes the same way as the world script's `here`: the host is lower-cased in ASCII, and a
// negative port becomes 80 for http or 443 for https. Other schemes keep their negative port. For
// example, host Example.COM with scheme http and no port becomes example.com, 80.
Origin origin_of(const platform::UrlParts& parts) {
  Origin o;
  o.scheme = parts.scheme;
  gchar* host = g_ascii_strdown(parts.host.c_str(), -1);
  o.host = host;
  g_free(host);
  o.port = parts.port;
  if (o.port < 0 && o.scheme == "http") o.port = 80;
  if (o.port < 0 && o.scheme == "https") o.port = 443;
  return o;
}

std::optional<Origin> parse_origin(const std::string& uri) {
  auto parts = platform::parse_url(uri);
  if (!parts) return std::nullopt;
  return origin_of(*parts);
}

// The own origin is checked without the lock, while page_origins is read under origins_mu.
bool bridge_origin_allowed(Host& h, const Origin& o) {
  if (o == h.own_origin) return true;
  std::lock_guard lock(h.origins_mu);
  for (const Origin& a : h.page_origins)
    if (a == o) return true;
  return false;
}

// Rebuilds every user script. The world script's allowed list starts with the own origin, followed
// by each page origin, e.g. [own,page1,page2].
void bridge_refresh_scripts(Host& h) {
  const std::string own = origin_json(h.own_origin);
  std::string allowed = "[" + own;
  {
    std::lock_guard lock(h.origins_mu);
    for (const Origin& o : h.page_origins) allowed += "," + origin_json(o);
  }
  allowed += "]";
  const std::string world = replace_all(replace_all(kWorldScript, "@OWN@", own), "@ALLOWED@", allowed);
  // All scripts are removed first so that a repeated refresh does not stack copies.
  webkit_user_content_manager_remove_all_scripts(h.content);
  WebKitUserScript* drops = webkit_user_script_new(kDropScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(h.content, drops);
  webkit_user_script_unref(drops);
  WebKitUserScript* drop_world =
      webkit_user_script_new_for_world(kDropWorldScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(h.content, drop_world);
  webkit_user_script_unref(drop_world);
  // The main-world stub is added only when global_api is set; without it, pages have no
  // window.__TESSARYN__.
  if (h.ctx.global_api) {
    WebKitUserScript* page = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(h.content, page);
    webkit_user_script_unref(page);
  }
  // The world script goes in last, after the drop scripts and the page stub, all at document start
  // in every frame.
  WebKitUserScript* bridge =
      webkit_user_script_new_for_world(world.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(h.content, bridge);
  webkit_user_script_unref(bridge);
}

void bridge_install(Host& h) {
  // The handler is registered in kBridgeWorld only, so only scripts in that world can post to it.
  webkit_user_content_manager_register_script_message_handler_with_reply(h.content, kHandler, kBridgeWorld);
  const std::string signal = std::string("script-message-with-reply-received::") + kHandler;
  h.connections.push_back({h.content, g_signal_connect(h.content, signal.c_str(), G_CALLBACK(on_message), &h)});
  bridge_refresh_scripts(h);
}

void bridge_on_committed(Host& h) {
  const gchar* uri = h.view ? webkit_web_view_get_uri(h.view) : nullptr;
  // With no view or no address, committed is empty and on_message refuses every call until the
  // next commit.
  h.committed = uri ? parse_origin(uri) : std::nullopt;
  // Listeners belong to the page that asked; a new page starts with none.
  h.listeners.clear();
}

void bridge_emit(Host& h, const std::string& event, const std::string& payload_json) {
  // Skips the page when nothing listens for the event. The world script checks again with its own
  // count and emits only in a frame at the own origin.
  if (!h.view || !h.listeners.count(event)) return;
  // Both values are passed as JSON string literals: event "progress" with payload {"p":5} becomes
  // emit("progress", "{\"p\":5}"), and the world script parses the payload back.
  const std::string script =
      "window.__tessarynWorld && window.__tessarynWorld.emit(" + script_string(event) + ", " + script_string(payload_json) + ");";
  // The script is evaluated in kBridgeWorld, where __tessarynWorld is defined, and its result is
  // not awaited.
  webkit_web_view_evaluate_javascript(h.view, script.c_str(), -1, kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace host
