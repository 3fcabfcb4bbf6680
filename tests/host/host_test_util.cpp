#include "host_test_util.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace hosttest {

Child::Child(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  std::thread([out = out_, fd = fds[0]] {
    std::string buf;
    char chunk[4096];
    while (true) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::lock_guard lock(out->mu);
        out->lines.push_back(buf.substr(0, nl));
        buf.erase(0, nl + 1);
        out->cv.notify_all();
      }
    }
    ::close(fd);
    std::lock_guard lock(out->mu);
    if (!buf.empty()) out->lines.push_back(buf);
    out->cv.notify_all();
  }).detach();
}

Child::~Child() {
  if (pid_ > 0 && !exit_) {
    // Politely first, so that Xvfb removes its lock file and a launcher
    // stops what it started.
    ::kill(pid_, SIGTERM);
    if (!wait_exit(10s)) {
      ::kill(pid_, SIGKILL);
      wait_exit(5s);
    }
  }
}

std::optional<std::string> Child::wait_line(const std::function<bool(const std::string&)>& match,
                                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(out_->mu);
  size_t seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    for (; seen < out_->lines.size(); ++seen)
      if (match(out_->lines[seen])) return out_->lines[seen];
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
  if (exit_) return exit_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return exit_;
    }
    if (r < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

void Child::signal(int sig) {
  if (pid_ > 0 && !exit_) ::kill(pid_, sig);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::string line;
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

#define DPY static_cast<::Display*>(dpy_)

namespace {
// Windows come and go while a test looks at them; Xlib's default handler
// would end the test process on the first BadWindow.
int ignore_x_errors(::Display*, XErrorEvent*) { return 0; }
}  // namespace

Display::Display(const std::string& name) {
  XSetErrorHandler(ignore_x_errors);
  dpy_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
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
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data)
    title.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return title;
}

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
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::vector<Window> all;
    collect(DPY, DefaultRootWindow(DPY), all);
    for (Window w : all) {
      auto p = window_pid(DPY, w);
      if (!p || *p != pid || window_title(DPY, w) != title) continue;
      XWindowAttributes a;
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
  XTranslateCoordinates(DPY, window, DefaultRootWindow(DPY), 0, 0, &x, &y, &child);
  return Geometry{x, y, a.width, a.height};
}

std::optional<std::pair<int, int>> Display::min_size(unsigned long window) {
  XSizeHints hints;
  long supplied = 0;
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
  XSendEvent(DPY, window, False, NoEventMask, &ev);
  XFlush(DPY);
}

void Display::request_resize(unsigned long window, int width, int height) {
  XResizeWindow(DPY, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(DPY);
}

bool Display::has_window_manager() {
  Atom check = XInternAtom(DPY, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(DPY, DefaultRootWindow(DPY), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                  &after, &data) == Success &&
               data && count == 1;
  if (data) XFree(data);
  return found;
}

std::optional<unsigned> Display::pixel(int x, int y) {
  XImage* img = XGetImage(DPY, DefaultRootWindow(DPY), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return static_cast<unsigned>(p & 0xFFFFFF);
}

}  // namespace hosttest
