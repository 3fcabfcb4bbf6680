// Files, links and text dropped onto the window. A page's own document takes
// what it handles itself (a drop zone, a text field). Whatever it leaves the
// web view would load in place of the page, bridge and all, and nothing
// would bring the page back: a script in every frame declines that, and the
// host tells the launcher of the drop as a run event.
#include "host/gtk/host_gtk.h"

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

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  Host& h = *static_cast<Host*>(data);
  RunEvent ev{RunEventKind::DragDrop, h.window_config.label, false};
  dispatch_run_event(h, ev);
  return FALSE;  // the web view goes on to hand the drop to the page
}

}  // namespace

void drops_install(Host& h) {
  h.connections.push_back({h.view, g_signal_connect(h.view, "drag-drop", G_CALLBACK(on_drag_drop), &h)});
}

}  // namespace host
