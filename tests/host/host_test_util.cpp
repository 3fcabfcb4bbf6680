/*
 * Starts programs under test and reads their output, and drives an X display the way a window
 * manager, a user or a drag source would. Child forks and execs a program with standard output and
 * error joined into one pipe. A detached reader thread splits that output into lines kept in an
 * Output object held by shared pointer, so that wait_line and lines read it under its mutex while
 * the thread appends. Display keeps one Xlib connection in an untyped pointer that DPY casts back,
 * and it flushes each request at once so that the server has it before the next wait.
 * close_until_honoured uses both: it resends a close through Display until Child reports an exit.
 */
#include "host_test_util.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace hosttest {

Child::Child(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
  int fds[2];
  // When no pipe can be made, pid_ stays -1, so started() is false and the destructor signals
  // nothing. The dup2 copies made in the child do not carry O_CLOEXEC, so the program keeps only
  // its output and error descriptors.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // This is taken before the fork so that the child can check that its parent is still this
  // process.
  const pid_t test_process = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // A test process that crashes must not leave its stand-ins holding the
    // fixed ports, or every later test finds them taken.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between fork and prctl, and then no death signal would ever come.
    // The new parent's id differs, so the child leaves at once.
    if (::getppid() != test_process) ::_exit(127);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    // Entries are applied in order, so a later entry for the same name wins, and a kUnset value
    // removes the variable.
    for (const auto& [k, v] : env) {
      if (v == kUnset) {
        ::unsetenv(k.c_str());
      } else {
        ::setenv(k.c_str(), v.c_str(), 1);
      }
    }
    // execv needs a null-terminated array. It does not search PATH, so argv[0] must be a path.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The fork failed: the read end is closed as well, and no thread is started.
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  // The thread takes its own copy of the shared pointer, so Output outlives the Child. It reads
  // until end of file, which comes only when every process holding the write end has closed it,
  // including the program's own children.
  std::thread([out = out_, fd = fds[0]] {
    std::string buf;
    char chunk[4096];
    while (true) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t nl;
      // A single read can bring several lines or part of one. Complete lines move out and the rest
      // waits for the next read: "ab\ncd" pushes "ab" and keeps "cd".
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::lock_guard lock(out->mu);
        out->lines.push_back(buf.substr(0, nl));
        buf.erase(0, nl + 1);
        out->cv.notify_all();
      }
    }
    ::close(fd);
    std::lock_guard lock(out->mu);
    // At end of file, a last piece without a line feed still becomes a line, and waiters are woken
    // to see it.
    if (!buf.empty()) out->lines.push_back(buf);
    out->cv.notify_all();
  }).detach();
}

Child::~Child() {
  // Only a started program that has not yet been reaped is signalled. Once it has been reaped, its
  // pid may belong to another process.
  if (pid_ > 0 && !exit_) {
    // Politely first, so that Xvfb removes its lock file and a launcher
    // stops what it started.
    ::kill(pid_, SIGTERM);
    // SIGTERM gets up to 10 s, then SIGKILL gets up to 5 s more. A program still not reaped after
    // that is left as it is.
    if (!wait_exit(10s)) {
      ::kill(pid_, SIGKILL);
      wait_exit(5s);
    }
  }
}

std::optional<std::string> Child::wait_line(const std::function<bool(const std::string&)>& match,
                                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(out_->mu);
  // seen counts the lines already tested, so each wake-up tests only new ones. Lines are never
  // removed, so the indexes stay valid. Each call starts again from the first line, so the same
  // earlier match can be returned twice.
  size_t seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    for (; seen < out_->lines.size(); ++seen)
      if (match(out_->lines[seen])) return out_->lines[seen];
    // On a timeout, lines appended just before the deadline are tested once more. A spurious
    // wake-up only loops.
    if (out_->cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; seen < out_->lines.size(); ++seen)
        if (match(out_->lines[seen])) return out_->lines[seen];
      return std::nullopt;
    }
  }
}

std::vector<std::string> Child::lines() {
  std::lock_guard lock(out_->mu);
  return out_->lines;
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
  // A process can be reaped only once, so its status is cached and later calls return it without
  // calling waitpid.
  if (exit_) return exit_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Exit codes run from 0 to 255, so -1 always means the program died from a signal.
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return exit_;
    }
    // A result of 0 means the program still runs. It is polled every 20 ms, and a timeout of 0
    // checks once.
    if (r < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

void Child::signal(int sig) {
  if (pid_ > 0 && !exit_) ::kill(pid_, sig);
}

// The port stays held as long as this object lives. hold() can fail, and url() covers that case.
DeadProxy::DeadProxy() : port_(platform::RefusingPort::hold()) {}

// Port 1 when no port could be held: nothing listens there either, as a rule.
std::string DeadProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_.ok() ? port_->port() : 1); }

Env DeadProxy::env() const {
  Env out;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    out.emplace_back(name, url());
  out.emplace_back("no_proxy", "");
  out.emplace_back("NO_PROXY", "");
  return out;
}

std::string read_file(const std::string& path) {
  // A file that is missing or unreadable yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::string line;
  // Characters after the last line feed stay in line and are dropped, so "a\nb" gives {"a"}. A
  // '\r' stays part of its line.
  for (char c : read_file(path)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

std::optional<int> close_until_honoured(Display& x, unsigned long window, Child& program, const std::string& log_path,
                                        const std::string& refusal, std::chrono::milliseconds timeout) {
  // The whole log is counted again each time, by exact match, so a rise in the count means a new
  // refusal was logged.
  auto refusals = [&] {
    const auto lines = read_lines(log_path);
    return std::count(lines.begin(), lines.end(), refusal);
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The count is taken before the close is sent, so that the refusal of this close raises it.
    const auto before = refusals();
    x.request_close(window);
    // Either the program ends or it logs that it refused this close.
    while (std::chrono::steady_clock::now() < deadline) {
      // The 20 ms wait for an exit also paces this loop between reads of the log.
      if (auto code = program.wait_exit(20ms)) return code;
      if (refusals() > before) break;
    }
  }
  // At the deadline, one last check without waiting catches an exit that came at the very end.
  return program.wait_exit(0ms);
}

#define DPY static_cast<::Display*>(dpy_)

namespace {
// Windows come and go while a test looks at them; Xlib's default handler
// would end the test process on the first BadWindow.
int ignore_x_errors(::Display*, XErrorEvent*) { return 0; }
}  // namespace

Display::Display(const std::string& name) {
  // The handler is process-wide and applies to every connection, not only this one.
  XSetErrorHandler(ignore_x_errors);
  // An X server started without -noreset turns connections away while it
  // starts over, which it does each time its last client has gone.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // An empty name passes null, so $DISPLAY is used. If no connection opens within 10 s, dpy_ stays
  // null, and ok() reports that.
  while (!(dpy_ = XOpenDisplay(name.empty() ? nullptr : name.c_str())) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
}

Display::~Display() {
  if (dpy_) XCloseDisplay(DPY);
}

namespace {

std::optional<long> window_pid(::Display* d, Window w) {
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::optional<long> pid;
  // Xlib hands format-32 data back as an array of C long, so one long is read, and only a property
  // of exactly one item counts.
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1)
    pid = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return pid;
}

std::string window_title(::Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  // Up to 1024 32-bit units (4096 bytes) are asked for, so a longer title comes back cut. A name
  // that is missing or not UTF8_STRING leaves the title empty.
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data)
    title.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return title;
}

// Walks the tree depth first, each window before its children, including unmapped windows. A
// window destroyed meanwhile fails XQueryTree and adds no children.
void collect(::Display* d, Window w, std::vector<Window>& out) {
  out.push_back(w);
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) collect(d, children[i], out);
    if (children) XFree(children);
  }
}

}  // namespace

std::optional<unsigned long> Display::find_window(pid_t pid, const std::string& title,
                                                  std::chrono::milliseconds timeout) {
  if (!dpy_) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The tree is walked afresh every 50 ms, since the window may be created or mapped later. The
  // deadline is checked after a full pass, so a timeout of 0 still makes one pass.
  while (true) {
    std::vector<Window> all;
    collect(DPY, DefaultRootWindow(DPY), all);
    for (Window w : all) {
      auto p = window_pid(DPY, w);
      if (!p || *p != pid || window_title(DPY, w) != title) continue;
      XWindowAttributes a;
      // IsViewable requires the window and all its ancestors to be mapped.
      if (XGetWindowAttributes(DPY, w, &a) && a.map_state == IsViewable) return w;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

std::optional<Geometry> Display::geometry(unsigned long window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(DPY, window, &a)) return std::nullopt;
  int x = 0, y = 0;
  Window child;
  // The position is the window's own origin relative to the root, so a window manager's frame is
  // not included. The width and height are the inner size as well.
  XTranslateCoordinates(DPY, window, DefaultRootWindow(DPY), 0, 0, &x, &y, &child);
  return Geometry{x, y, a.width, a.height};
}

std::optional<std::pair<int, int>> Display::min_size(unsigned long window) {
  XSizeHints hints;
  long supplied = 0;
  // Nothing is returned when the hints are missing or set no minimum size.
  if (!XGetWMNormalHints(DPY, window, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
  return std::make_pair(hints.min_width, hints.min_height);
}

std::pair<int, int> Display::screen_size() {
  return {DisplayWidth(DPY, DefaultScreen(DPY)), DisplayHeight(DPY, DefaultScreen(DPY))};
}

void Display::request_close(unsigned long window) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(DPY, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(DPY, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the event goes to the client that created the window, as a window
  // manager's close does.
  XSendEvent(DPY, window, False, NoEventMask, &ev);
  XFlush(DPY);
}

void Display::request_resize(unsigned long window, int width, int height) {
  // A window manager that redirects configuration decides the final size itself. The caller has to
  // read geometry() to learn what happened.
  XResizeWindow(DPY, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(DPY);
}

bool Display::has_window_manager() {
  Atom check = XInternAtom(DPY, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // Only the root's property is checked. The window it names is not checked for existence.
  bool found = XGetWindowProperty(DPY, DefaultRootWindow(DPY), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                  &after, &data) == Success &&
               data && count == 1;
  if (data) XFree(data);
  return found;
}

std::optional<unsigned> Display::pixel(int x, int y) {
  // A point outside the screen makes XGetImage fail. The X error is ignored and the result is
  // null.
  XImage* img = XGetImage(DPY, DefaultRootWindow(DPY), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  // The low 24 bits read as 0xRRGGBB only on a 24-bit TrueColor visual, such as Xvfb's -screen
  // ...x24.
  return static_cast<unsigned>(p & 0xFFFFFF);
}

bool Display::wait_colour(int x, int y, unsigned colour, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The loop runs at least once, so a timeout of 0 still looks once. A missing pixel never equals
  // the colour.
  do {
    if (pixel(x, y) == colour) return true;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool Display::wait_colour_in(const Geometry& area, unsigned colour, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    // One image per round covers the whole area. An area reaching past the screen gives no image,
    // so that round finds nothing.
    XImage* img = XGetImage(DPY, DefaultRootWindow(DPY), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    bool found = false;
    for (int y = 0; img && y < area.height && !found; ++y)
      for (int x = 0; x < area.width && !found; ++x) found = (XGetPixel(img, x, y) & 0xFFFFFF) == colour;
    if (img) XDestroyImage(img);
    if (found) return true;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

namespace {

// The next event of `d` within `deadline`; nothing when none came by then.
std::optional<XEvent> next_event(::Display* d, std::chrono::steady_clock::time_point deadline) {
  // Events already queued are returned even after the deadline. Otherwise poll waits on the socket
  // for at most 100 ms before the deadline is checked again.
  while (!XPending(d)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
  }
  XEvent ev;
  XNextEvent(d, &ev);
  return ev;
}

// Returns 0 when the property is missing, holds more than one item, or is not 32-bit, so 0 stands
// for absent.
long window_property_long(::Display* d, Window w, Atom property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long value = 0;
  if (XGetWindowProperty(d, w, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1 && format == 32)
    value = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return value;
}

}  // namespace

DropOutcome Display::drop(unsigned long window, int x, int y, const DragOffer& offer,
                          std::chrono::milliseconds timeout) {
  ::Display* d = DPY;
  DropOutcome out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
  const Atom selection = atom("XdndSelection"), targets_atom = atom("TARGETS"), copy = atom("XdndActionCopy");
  const Atom enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus"),
             leave = atom("XdndLeave"), drop_atom = atom("XdndDrop"), finished = atom("XdndFinished");
  // Targets below version 3 get nothing, and the outcome is returned with every flag false.
  const long version = std::min(5L, window_property_long(d, window, atom("XdndAware")));
  if (version < 3) return out;

  // An unmapped 1x1 window serves both as the selection owner and as the source named in every
  // message.
  Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, source, PropertyChangeMask);
  // A server timestamp for the selection and the messages: an empty append
  // to a property of our own comes back with the server's time.
  XChangeProperty(d, source, atom("TESSARYN_TEST_TIME"), XA_STRING, 8, PropModeAppend, nullptr, 0);
  // If no PropertyNotify arrives by the deadline, CurrentTime is used instead.
  Time now = CurrentTime;
  while (auto ev = next_event(d, deadline)) {
    if (ev->type == PropertyNotify && ev->xproperty.window == source) {
      now = ev->xproperty.time;
      break;
    }
  }
  XSetSelectionOwner(d, selection, source, now);

  std::vector<Atom> types;
  // types[i] is the atom of offer[i]. serve relies on this parallel order to find the bytes.
  for (const auto& [target, bytes] : offer) types.push_back(atom(target.c_str()));
  XChangeProperty(d, source, atom("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(types.data()), static_cast<int>(types.size()));

  auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(source);
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(d, window, False, NoEventMask, &ev);
    XFlush(d);
  };
  auto serve = [&](const XSelectionRequestEvent& req) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    // A requestor that names no property gets the reply in the property named by the target. Every
    // target asked for is recorded, TARGETS included.
    const Atom property = req.property == None ? req.target : req.property;
    char* name = XGetAtomName(d, req.target);
    out.requested.push_back(name ? name : "");
    if (name) XFree(name);
    if (req.target == targets_atom) {
      // The TARGETS answer lists only the offered types, not TARGETS itself.
      XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(types.data()), static_cast<int>(types.size()));
      reply.xselection.property = property;
    } else {
      // A target that was not offered leaves the property None, which the requestor reads as a
      // refusal.
      for (size_t i = 0; i < offer.size(); ++i) {
        if (types[i] != req.target) continue;
        XChangeProperty(d, req.requestor, property, req.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offer[i].second.data()),
                        static_cast<int>(offer[i].second.size()));
        reply.xselection.property = property;
      }
    }
    XSendEvent(d, req.requestor, False, NoEventMask, &reply);
    XFlush(d);
  };
  // Serves requests until a message of `type` from the target comes.
  auto wait_message = [&](Atom type, std::chrono::steady_clock::time_point until) -> std::optional<XClientMessageEvent> {
    // Requests are served while waiting, so the target can fetch the data before it answers.
    // Messages of another type, or from another window, are skipped.
    while (auto ev = next_event(d, std::min(until, deadline))) {
      if (ev->type == SelectionRequest) serve(ev->xselectionrequest);
      if (ev->type == ClientMessage && ev->xclient.message_type == type &&
          static_cast<Window>(ev->xclient.data.l[0]) == window)
        return ev->xclient;
    }
    return std::nullopt;
  };

  // Bits 24 and up of l[1] carry the version, and bit 0 tells the target to read XdndTypeList
  // because more than three types are offered. Up to three types go inline, and unused slots are
  // 0. With two types at version 5, l[1] is 83886080 and l[4] is 0.
  send(enter, (version << 24) | (types.size() > 3 ? 1 : 0), types.size() > 0 ? static_cast<long>(types[0]) : 0,
       types.size() > 1 ? static_cast<long>(types[1]) : 0, types.size() > 2 ? static_cast<long>(types[2]) : 0);
  // The pointer rests over the point for a few positions, as a hand does
  // before it lets go: the target answers each one, and it may refuse the
  // first ones until it has read the data.
  for (int i = 0; i < 10 && !(out.accepted && i >= 3); ++i) {
    // At most ten positions are sent. Once a status accepts, sending stops after at least three,
    // so a first-time acceptance sends three. The point is packed with x in the high 16 bits:
    // (100, 200) becomes 6553800.
    send(position, 0, (static_cast<long>(x) << 16) | y, static_cast<long>(now), static_cast<long>(copy));
    auto answer = wait_message(status, std::chrono::steady_clock::now() + 5s);
    // If no status comes within 5 s or by the deadline, positions stop, and accepted keeps the
    // last answer it had.
    if (!answer) break;
    // Bit 0 of the status's l[1] means the target accepts the drop.
    out.accepted = answer->data.l[1] & 1;
    std::this_thread::sleep_for(50ms);
  }
  if (out.accepted) {
    send(drop_atom, 0, static_cast<long>(now), 0, 0);
    out.dropped = true;
    // finished is true only if XdndFinished arrives before the overall deadline. The message's own
    // accept bit is not read.
    out.finished = wait_message(finished, deadline).has_value();
  } else {
    send(leave, 0, 0, 0, 0);
  }
  // Every path after the source window was created ends here. The early return above happens
  // before it exists.
  XSetSelectionOwner(d, selection, None, now);
  XDestroyWindow(d, source);
  XFlush(d);
  return out;
}

namespace {

bool has_xtest(::Display* d) {
  int event, error, major, minor;
  return XTestQueryExtension(d, &event, &error, &major, &minor);
}

// Each step is a separate motion, a few milliseconds apart, so that the
// window sees a drag and not a jump.
void move_pointer(::Display* d, int x, int y) {
  // Screen -1 moves the pointer on the current screen.
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XFlush(d);
  std::this_thread::sleep_for(20ms);
}

}  // namespace

bool Display::click(int x, int y) {
  // Nothing is sent when the server has no XTest.
  if (!has_xtest(DPY)) return false;
  move_pointer(DPY, x, y);
  // Button 1 is pressed, held for 50 ms and released, each step flushed.
  XTestFakeButtonEvent(DPY, 1, True, CurrentTime);
  XFlush(DPY);
  std::this_thread::sleep_for(50ms);
  XTestFakeButtonEvent(DPY, 1, False, CurrentTime);
  XFlush(DPY);
  return true;
}

bool Display::drag_pointer(int from_x, int from_y, int to_x, int to_y) {
  if (!has_xtest(DPY)) return false;
  move_pointer(DPY, from_x, from_y);
  XTestFakeButtonEvent(DPY, 1, True, CurrentTime);
  XFlush(DPY);
  constexpr int kSteps = 20;
  // Integer steps end exactly on the target: from 0 to 100 in 20 steps gives 5, 10, … 100.
  for (int i = 1; i <= kSteps; ++i)
    move_pointer(DPY, from_x + (to_x - from_x) * i / kSteps, from_y + (to_y - from_y) * i / kSteps);
  // The drop target answers the last positions before it is let go.
  for (int i = 0; i < 5; ++i) move_pointer(DPY, to_x, to_y);
  XTestFakeButtonEvent(DPY, 1, False, CurrentTime);
  XFlush(DPY);
  return true;
}

}  // namespace hosttest
