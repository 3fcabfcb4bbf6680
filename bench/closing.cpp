// Times the launcher's shutdown: from the close request to the launcher's
// exit with its backend and its engine gone and their ports bindable.
//
//   closing --mode wm|term --log PATH --ready-file PATH --ready-text TEXT
//           [--settle-ms N] [--engine-port N] -- program args...
//   closing --mode wm|term --plain [--settle-ms N] -- program args...
//
// It starts the program, waits until the ready file contains the text (the
// launcher's status file once the start-up is over), finds the backend and
// the engine among the program's children, then sends the close request:
//   wm    _NET_CLOSE_WINDOW for the program's window, the message wmctrl -c
//         sends; the window manager (openbox) turns it into WM_DELETE_WINDOW
//   term  SIGTERM to the program
// and polls every millisecond. Output: one line of key=value pairs, times in
// ms from the request: exit_ms (program reaped), backend_ms, engine_ms (gone
// or zombie), ports_ms (no socket listens on either port any more: the ports
// are free for a new server), strict_ports_ms (both can be bound with no
// socket option, as the launcher checks them; -1 when not within the 10 s the
// tool waits), done_ms (the latest of these
// four), tree_ms (every process of the tree gone, web processes included),
// unmap_ms (the window unmapped or destroyed, in wm mode).
// With --plain (another program, for comparison) there is no ready file and
// no child to find: it waits --settle-ms, and done_ms is exit_ms.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "proc_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int backend_port_from_log(const std::string& log) {
  const std::string key = "Puerto backend elegido: ";
  const std::string text = read_text(log);
  auto at = text.find(key);
  return at == std::string::npos ? -1 : atoi(text.c_str() + at + key.size());
}

// The managed client window whose _NET_WM_PID is `pid`.
std::optional<Window> window_of(Display* dpy, pid_t pid) {
  Window root = DefaultRootWindow(dpy);
  Atom client_list = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
  Atom wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, root, client_list, 0, 4096, False, XA_WINDOW, &type, &format, &n, &after, &data) !=
          Success || !data)
    return std::nullopt;
  std::optional<Window> found;
  auto* wins = reinterpret_cast<Window*>(data);
  for (unsigned long k = 0; k < n && !found; ++k) {
    unsigned char* p = nullptr;
    unsigned long pn = 0, pafter = 0;
    if (XGetWindowProperty(dpy, wins[k], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &pn, &pafter, &p) ==
            Success && p) {
      if (pn == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(p)) == pid) found = wins[k];
      XFree(p);
    }
  }
  XFree(data);
  return found;
}

void send_close(Display* dpy, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.serial = 0;
  ev.xclient.send_event = True;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "_NET_CLOSE_WINDOW", False);
  ev.xclient.format = 32;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(dpy);
}

pid_t child_named(pid_t root, const char* comm) {
  auto table = bench::process_table();
  for (pid_t p : bench::tree(root, table))
    if (p != root && table[p].comm == comm) return p;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = "term", log, ready_file, ready_text;
  long settle_ms = 500;
  int engine_port = 11434;
  bool plain = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--mode") mode = next();
    else if (a == "--log") log = next();
    else if (a == "--ready-file") ready_file = next();
    else if (a == "--ready-text") ready_text = next();
    else if (a == "--settle-ms") settle_ms = atol(next());
    else if (a == "--engine-port") engine_port = atoi(next());
    else if (a == "--plain") plain = true;
    else if (a == "--") {
      ++i;
      break;
    } else break;
  }
  if (i >= argc || (mode != "wm" && mode != "term")) {
    fprintf(stderr, "usage: closing --mode wm|term (--plain | --log PATH --ready-file PATH --ready-text TEXT) -- program...\n");
    return 2;
  }
  Display* dpy = nullptr;
  if (mode == "wm" && !(dpy = XOpenDisplay(nullptr))) {
    fprintf(stderr, "closing: no display\n");
    return 2;
  }
  bench::become_subreaper();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execvp(argv[i], argv + i);
    _exit(127);
  }
  auto fail = [&](const char* why) {
    printf("error=%s\n", why);
    fflush(stdout);
    bench::stop_tree(child, 5000);
    return 1;
  };

  if (!plain) {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline && read_text(ready_file).find(ready_text) == std::string::npos) {
      if (bench::gone(child)) return fail("exited-early");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (read_text(ready_file).find(ready_text) == std::string::npos) return fail("not-ready");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  if (bench::gone(child)) return fail("exited-early");

  pid_t backend = 0, engine = 0;
  int backend_port = -1;
  if (!plain) {
    backend = child_named(child, "backend");
    engine = child_named(child, "ollama");
    backend_port = backend_port_from_log(log);
    if (!backend) return fail("no-backend-child");
    if (!engine) return fail("no-engine-child");
    if (backend_port <= 0) return fail("no-backend-port");
    if (!bench::someone_listens(backend_port) || !bench::someone_listens(engine_port)) return fail("ports-not-held");
  }
  const auto pids = bench::tree(child);
  std::optional<Window> win;
  if (dpy) {
    win = window_of(dpy, child);
    if (!win) return fail("no-window");
  }

  if (dpy) {
    XSelectInput(dpy, *win, StructureNotifyMask);
    XSync(dpy, False);
  }
  const auto t0 = Clock::now();
  if (dpy) send_close(dpy, *win);
  else kill(child, SIGTERM);
  auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
  double exit_ms = -1, backend_ms = -1, engine_ms = -1, ports_ms = -1, tree_ms = -1;
  double unmap_ms = dpy ? -1 : 0, strict_ms = -1;
  if (plain) backend_ms = engine_ms = ports_ms = 0;
  int status = -1;
  const auto limit = t0 + std::chrono::seconds(10);
  while (Clock::now() < limit && (exit_ms < 0 || backend_ms < 0 || engine_ms < 0 || ports_ms < 0 || tree_ms < 0)) {
    while (dpy && XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (unmap_ms < 0 && (ev.type == UnmapNotify || ev.type == DestroyNotify)) unmap_ms = since();
    }
    int st;
    if (exit_ms < 0 && waitpid(child, &st, WNOHANG) == child) {
      exit_ms = since();
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    if (backend_ms < 0 && bench::gone(backend)) backend_ms = since();
    if (engine_ms < 0 && bench::gone(engine)) engine_ms = since();
    if (ports_ms < 0 && backend_ms >= 0 && engine_ms >= 0 && !bench::someone_listens(backend_port) &&
        !bench::someone_listens(engine_port))
      ports_ms = since();
    if (!plain && strict_ms < 0 && ports_ms >= 0 && bench::can_bind_loopback(backend_port, false) &&
        bench::can_bind_loopback(engine_port, false))
      strict_ms = since();
    if (tree_ms < 0 && std::all_of(pids.begin(), pids.end(), [&](pid_t p) {
          return p == child ? exit_ms >= 0 : bench::gone(p);
        }))
      tree_ms = since();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const bool all = exit_ms >= 0 && backend_ms >= 0 && engine_ms >= 0 && ports_ms >= 0;
  const double done_ms = all ? std::max({exit_ms, backend_ms, engine_ms, ports_ms}) : -1;
  printf("done_ms=%.1f exit_ms=%.1f tree_ms=%.1f exit_code=%d procs=%zu", done_ms, exit_ms, tree_ms, status,
         pids.size());
  if (dpy) printf(" unmap_ms=%.1f", unmap_ms);
  if (!plain) {
    const bool logged =
        read_text(log).find("shutdown_app: procesos propios terminados y puertos liberados") != std::string::npos;
    printf(" backend_ms=%.1f engine_ms=%.1f ports_ms=%.1f strict_ports_ms=%.1f backend_port=%d orderly=%d", backend_ms,
           engine_ms, ports_ms, strict_ms, backend_port, logged ? 1 : 0);
  }
  printf("\n");
  fflush(stdout);
  bench::stop_tree(child, 100);
  if (dpy) XCloseDisplay(dpy);
  return all ? 0 : 1;
}
