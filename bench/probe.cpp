// Starts a program, watches one screen pixel until it shows the splash
// background, and reports the time from exec to that first paint. First paint
// is the moment the X server's copy of the screen shows the colour: the root
// window's pixel is read with XGetImage every 2 ms. Optionally it then waits
// for a second colour, reports the memory and the CPU use of the program's
// whole process tree, and finally stops the tree.
//
//   probe [options] X Y RRGGBB -- program args...
//     --then RRGGBB        after the first colour, wait for this one (then_ms)
//     --mark NAME=PATH[=TEXT]  report when PATH first exists, or first holds
//                          TEXT (NAME_ms); polled with the pixel, repeatable
//     --until-file PATH    after the paint, wait until PATH contains the text
//     --until-text TEXT    of --until-text (until_ms)
//     --wait-ms N          then sleep N ms and read the tree's memory
//     --cpu-ms N           then measure the tree's CPU over N ms
//     --side NAME          processes named NAME and their descendants are
//                          side processes (the backend, the engine): the
//                          "view" figures leave them out
//     --xserver-pid PID    also measure this process's CPU (the X server)
//     --preload LIB        preload LIB into the program (startup_marks.so)
//     --marks-file PATH    where the preloaded library writes its marks,
//                          printed after paint_ms
//     --timeout-ms N       give up waiting for a colour or text (default 30000)
//     --grace-ms N         SIGTERM to the program, SIGKILL after N ms (5000)
//
// Output: one line of key=value pairs. Times are in ms from the fork.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proc_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool file_contains(const std::string& path, const std::string& text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str().find(text) != std::string::npos;
}

unsigned long pixel(Display* dpy, Window root, int x, int y) {
  XImage* img = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return ~0UL;
  unsigned long px = XGetPixel(img, 0, 0) & 0xFFFFFF;
  XDestroyImage(img);
  return px;
}

// The tree split into the program's own processes ("view": the program and
// its web processes) and the side processes named in --side.
struct Split {
  std::set<pid_t> all, view;
};

Split split_tree(pid_t root, const std::vector<std::string>& side_names) {
  auto table = bench::process_table();
  Split s;
  s.all = bench::tree(root, table);
  std::set<pid_t> side;
  for (pid_t p : s.all) {
    for (const auto& name : side_names)
      if (table[p].comm == name && p != root)
        for (pid_t q : bench::tree(p, table)) side.insert(q);
  }
  for (pid_t p : s.all)
    if (!side.count(p)) s.view.insert(p);
  return s;
}

long long sum_cpu(const std::set<pid_t>& pids) {
  long long ns = 0;
  for (pid_t p : pids) ns += bench::cpu_ns(p);
  return ns;
}

}  // namespace

int main(int argc, char** argv) {
  long wait_ms = -1, cpu_ms = -1, timeout_ms = 30000, grace_ms = 5000;
  long then_colour = -1;
  pid_t xserver = 0;
  struct Mark {
    std::string name, path, text;
    double ms = -1;
  };
  std::vector<Mark> marks;
  std::string until_file, until_text, preload, marks_file;
  std::vector<std::string> side;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--wait-ms") wait_ms = atol(next());
    else if (a == "--cpu-ms") cpu_ms = atol(next());
    else if (a == "--timeout-ms") timeout_ms = atol(next());
    else if (a == "--grace-ms") grace_ms = atol(next());
    else if (a == "--then") then_colour = static_cast<long>(strtoul(next(), nullptr, 16));
    else if (a == "--mark") {
      std::string spec = next();
      Mark m;
      auto eq = spec.find('=');
      m.name = spec.substr(0, eq);
      std::string rest = eq == std::string::npos ? "" : spec.substr(eq + 1);
      auto eq2 = rest.find('=');
      m.path = rest.substr(0, eq2);
      if (eq2 != std::string::npos) m.text = rest.substr(eq2 + 1);
      marks.push_back(m);
    }
    else if (a == "--until-file") until_file = next();
    else if (a == "--until-text") until_text = next();
    else if (a == "--side") side.push_back(next());
    else if (a == "--xserver-pid") xserver = atoi(next());
    else if (a == "--preload") preload = next();
    else if (a == "--marks-file") marks_file = next();
    else break;
  }
  if (argc - i < 5 || std::string(argv[i + 3]) != "--") {
    fprintf(stderr, "usage: probe [options] X Y RRGGBB -- program args...\n");
    return 2;
  }
  int x = atoi(argv[i]), y = atoi(argv[i + 1]);
  unsigned long want = strtoul(argv[i + 2], nullptr, 16);
  char** cmd = argv + i + 4;

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    fprintf(stderr, "probe: no display\n");
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  if (pixel(dpy, root, x, y) == want) {
    fprintf(stderr, "probe: the point already shows %06lx before the start\n", want);
    return 2;
  }
  bench::become_subreaper();

  auto t0 = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    // For startup_marks.so, when it is preloaded: the same clock's zero.
    setenv("BENCH_T0_NS",
           std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count()).c_str(), 1);
    if (!preload.empty()) setenv("LD_PRELOAD", preload.c_str(), 1);
    if (!marks_file.empty()) setenv("BENCH_MARKS_FILE", marks_file.c_str(), 1);
    execvp(cmd[0], cmd);
    _exit(127);
  }
  double paint_ms = -1, then_ms = -1, until_ms = -1;
  bool exited = false;
  auto poll_mark = [&] {
    for (Mark& m : marks) {
      if (m.ms >= 0) continue;
      if (m.text.empty() ? file_exists(m.path) : file_contains(m.path, m.text)) m.ms = ms_since(t0);
    }
  };
  auto wait_colour = [&](unsigned long colour) -> double {
    auto deadline = t0 + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
      poll_mark();
      if (pixel(dpy, root, x, y) == colour) return ms_since(t0);
      int st;
      if (waitpid(child, &st, WNOHANG) == child) {
        exited = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
  };
  paint_ms = wait_colour(want);
  printf("paint_ms=%.1f", paint_ms);
  if (!marks_file.empty()) {
    std::ifstream f(marks_file);
    std::string line;
    if (std::getline(f, line) && !line.empty()) printf(" %s", line.c_str());
  }
  bool ok = paint_ms >= 0;
  if (ok && then_colour >= 0) {
    then_ms = wait_colour(static_cast<unsigned long>(then_colour));
    printf(" then_ms=%.1f", then_ms);
    ok = then_ms >= 0;
  }
  for (const Mark& m : marks) printf(" %s_ms=%.1f", m.name.c_str(), m.ms);
  if (ok && !until_file.empty()) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline && !file_contains(until_file, until_text))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ok = file_contains(until_file, until_text);
    if (ok) until_ms = ms_since(t0);
    printf(" until_ms=%.1f", until_ms);
  }
  if (ok && wait_ms >= 0) {
    // Peak and steady memory of the tree once it has settled. The peak of a
    // tree is the sum of each process's own peak (VmHWM).
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    Split s = split_tree(child, side);
    auto sums = [](const std::set<pid_t>& pids, long& rss, long& hwm, long& pss) {
      rss = hwm = pss = 0;
      for (pid_t p : pids) {
        rss += bench::status_kb(p, "VmRSS:");
        hwm += bench::status_kb(p, "VmHWM:");
        pss += bench::pss_kb(p);
      }
    };
    long rss, hwm, pss;
    printf(" main_rss_kb=%ld main_hwm_kb=%ld main_pss_kb=%ld", bench::status_kb(child, "VmRSS:"),
           bench::status_kb(child, "VmHWM:"), bench::pss_kb(child));
    sums(s.view, rss, hwm, pss);
    printf(" view_procs=%zu view_rss_kb=%ld view_hwm_kb=%ld view_pss_kb=%ld", s.view.size(), rss, hwm, pss);
    sums(s.all, rss, hwm, pss);
    printf(" tree_procs=%zu tree_rss_kb=%ld tree_hwm_kb=%ld tree_pss_kb=%ld", s.all.size(), rss, hwm, pss);
  }
  if (ok && cpu_ms > 0) {
    Split s = split_tree(child, side);
    long long all0 = sum_cpu(s.all), view0 = sum_cpu(s.view), x0 = xserver ? bench::cpu_ns(xserver) : 0;
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(cpu_ms));
    // Processes are those of the start; one that ended in between is left out.
    long long all1 = sum_cpu(s.all), view1 = sum_cpu(s.view), x1 = xserver ? bench::cpu_ns(xserver) : 0;
    const double span_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    printf(" cpu_pct=%.3f view_cpu_pct=%.3f", 100.0 * double(all1 - all0) / span_ns,
           100.0 * double(view1 - view0) / span_ns);
    if (xserver) printf(" xserver_cpu_pct=%.3f", 100.0 * double(x1 - x0) / span_ns);
  }
  if (exited) printf(" exited=1");
  printf("\n");
  fflush(stdout);
  bench::stop_tree(child, static_cast<int>(grace_ms));
  XCloseDisplay(dpy);
  return ok ? 0 : 1;
}
