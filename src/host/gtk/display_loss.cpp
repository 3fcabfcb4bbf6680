// The X display going away under a running launcher (the X server ended, the
// session closed). GDK's own handler of a broken connection ends the process
// at once, so the backend and the engine would outlive the launcher; this
// one first delivers DisplayLost, whose handler stops them.
#include "host/gtk/host_gtk.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace host {
namespace {

Host* watched = nullptr;
std::atomic<bool> lost{false};

// Xlib ends the process when this returns, and nothing of GTK may run any
// more: the handler never returns.
int on_io_error(::Display*) {
  if (!lost.exchange(true) && watched) {
    watched->phase = Phase::Ended;
    RunEvent ev{RunEventKind::DisplayLost, "", false};
    dispatch_run_event(*watched, ev);
  }
  std::fflush(nullptr);
  ::_exit(1);
}

}  // namespace

void watch_display_loss(Host& h) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  watched = &h;
  XSetIOErrorHandler(on_io_error);
}

}  // namespace host
