// Lines per second through the launcher's pull pipeline, against the same
// stream read raw by curl.
//
//   pull_bench --lines N --repeats R [--model NAME] [--curl PATH]
//   pull_bench --parts N      cost of each step on its own
//
// An engine must answer on 127.0.0.1:11434 (the stand-in engine streaming
// its pull as fast as it can). Each repetition runs, in alternating order:
//   raw   curl -o /dev/null of POST /api/pull, timed by curl itself
//   pull  engine::pull_model, the launcher's own code: each line is read,
//         logged, put into the status, written to the status file and sent
//         as a page event
// The page is stood in for by the host below: a GLib main loop on its own
// thread receives each event through g_idle_add_full, as the GTK host does,
// and builds the script text the GTK host would hand to the web view. No web
// view runs the script.
//
// Output: one line per repetition, key=value pairs; *_total_ms is the whole
// request, *_stream_ms from the first line to the last (curl: first byte to
// end; pull: first event handled to last event handled).
#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "engine/model.h"
#include "engine/pull_line.h"
#include "http/http.h"
#include "shell/log.h"
#include "shell/status.h"
#include "host/host.h"
#include "shell/app_state.h"

using Clock = std::chrono::steady_clock;

namespace host {

struct Host {
  std::thread::id main_thread;
  std::atomic<long> posted{0};
  std::atomic<long> handled{0};
  std::atomic<size_t> script_bytes{0};
  Clock::time_point first_event, last_event;
};

namespace {

struct Task {
  std::function<void()> fn;
};

gboolean run_task(gpointer data) {
  static_cast<Task*>(data)->fn();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

void post(std::function<void()> fn) { g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task{std::move(fn)}, free_task); }

// The script the GTK host evaluates for one event, built the same way.
std::string script_of(std::string_view event, const std::string& payload) {
  auto js = [](const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  return "window.__tessarynWorld && window.__tessarynWorld.emit(" + js(std::string(event)) + ", " + js(payload) + ");";
}

void deliver(Host& h, const std::string& event, const std::string& payload) {
  h.script_bytes += script_of(event, payload).size();
  const auto now = Clock::now();
  if (h.handled.load() == 0) h.first_event = now;
  h.last_event = now;
  ++h.handled;
}

}  // namespace

Failure emit_to_all(Host& h, std::string_view event, std::string payload_json) {
  ++h.posted;
  Host* hp = &h;
  post([hp, name = std::string(event), payload = std::move(payload_json)] { deliver(*hp, name, payload); });
  return std::nullopt;
}

Failure run_on_main_thread(Host& h, std::function<void()> task) {
  if (std::this_thread::get_id() == h.main_thread) {
    task();
    return std::nullopt;
  }
  post(std::move(task));
  return std::nullopt;
}

std::optional<Window> find_window(Host& h, std::string_view label) {
  if (label != "main") return std::nullopt;
  return Window{&h, std::string(label)};
}
Failure navigate(const Window&, const std::string&) { return std::nullopt; }
Failure show(const Window&) { return std::nullopt; }
Failure focus(const Window&) { return std::nullopt; }
Failure allow_page_origin(Host&, std::string) { return std::nullopt; }
Failure request_exit(Host&, int) { return std::nullopt; }
void exit_now(Host&, int code) { std::_Exit(code); }

}  // namespace host

namespace {

struct CurlRun {
  double start_ms = -1, total_ms = -1;
  long bytes = 0;
};

CurlRun run_curl(const std::string& curl) {
  int fds[2];
  CurlRun r;
  if (pipe(fds) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execlp(curl.c_str(), curl.c_str(), "-s", "-o", "/dev/null", "-w", "%{time_starttransfer} %{time_total} %{size_download}",
           "-X", "POST", "-H", "Content-Type: application/json", "-H", "Expect:", "--data-binary",
           "{\"name\":\"bench\"}", "http://127.0.0.1:11434/api/pull", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[256] = {0};
  size_t n = 0;
  ssize_t k;
  while (n + 1 < sizeof buf && (k = read(fds[0], buf + n, sizeof buf - 1 - n)) > 0) n += static_cast<size_t>(k);
  close(fds[0]);
  int st;
  waitpid(pid, &st, 0);
  double start_s = 0, total_s = 0;
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0 && sscanf(buf, "%lf %lf %ld", &start_s, &total_s, &r.bytes) == 3) {
    r.start_ms = start_s * 1000.0;
    r.total_ms = total_s * 1000.0;
  }
  return r;
}

// Cost of each step of the pipeline on its own, in microseconds per call.
void time_parts(host::Host& h, const shell::AppHandle& app, long n) {
  const std::string line =
      R"({"status":"pulling 0123456789ab","digest":"sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","total":1004321,"completed":502160})";
  auto per_call = [n](auto&& fn) {
    const auto t0 = Clock::now();
    for (long k = 0; k < n; ++k) fn(k);
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / double(n);
  };
  shell::AppStatus status = shell::initial_status();
  status.phase = "downloading";
  status.message = "Descargando el modelo - 50%";
  status.percent = 50;
  const double parse = per_call([&](long) { (void)engine::read_pull_line(line); });
  const double log = per_call([&](long) { shell::append_log(status.message); });
  const double file = per_call([&](long) { shell::write_status_file(status); });
  const double json = per_call([&](long) { (void)shell::status_to_json(status); });
  h.posted = 0;
  h.handled = 0;
  const double event = per_call([&](long) { (void)host::emit_to_all(h, "status", shell::status_to_json(status)); });
  while (h.handled.load() < h.posted.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  h.posted = 0;
  h.handled = 0;
  const double update = per_call([&](long k) {
    shell::update_status(app, [&](shell::AppStatus& s) {
      s.phase = "downloading";
      s.message = status.message;
      s.percent = static_cast<std::int32_t>(k % 100);
    });
  });
  while (h.handled.load() < h.posted.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  printf("parts=%ld parse_us=%.2f log_us=%.2f status_file_us=%.2f status_json_us=%.2f event_us=%.2f "
         "update_status_us=%.2f\n",
         n, parse, log, file, json, event, update);
  fflush(stdout);
}

long count_lines(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  long n = 0;
  char buf[65536];
  size_t k;
  while ((k = fread(buf, 1, sizeof buf, f)) > 0)
    for (size_t j = 0; j < k; ++j) n += buf[j] == '\n';
  fclose(f);
  return n;
}

struct PullRun {
  bool ok = false;
  double total_ms = -1, stream_ms = -1;
  long events = 0;
  long lines = 0;  // progress lines logged
};

PullRun run_pull(host::Host& h, const shell::AppHandle& app, const std::string& model, const std::string& log) {
  unlink(log.c_str());
  h.posted = 0;
  h.handled = 0;
  PullRun r;
  const auto t0 = Clock::now();
  r.ok = engine::pull_model(app, model);
  // The page has the pull once its last event is handled.
  while (h.handled.load() < h.posted.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  const auto t1 = Clock::now();
  r.total_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  r.stream_ms = std::chrono::duration<double, std::milli>(h.last_event - h.first_event).count();
  r.events = h.handled.load();
  r.lines = count_lines(log);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  long lines = 0, repeats = 5, parts = 0;
  std::string model = "bench", curl = "curl";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--lines") lines = atol(next());
    else if (a == "--repeats") repeats = atol(next());
    else if (a == "--model") model = next();
    else if (a == "--curl") curl = next();
    else if (a == "--parts") parts = atol(next());
  }
  // A data folder of its own, set before the launcher's environment record
  // is first read.
  char root[] = "/tmp/pull_bench.XXXXXX";
  if (!mkdtemp(root)) return 2;
  setenv("APPDATA", root, 1);
  const std::string data = std::string(root) + "/Tessaryn";
  mkdir(data.c_str(), 0755);
  const std::string log = data + "/logs/ollama.log";

  host::Host h;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread main_loop([&] {
    h.main_thread = std::this_thread::get_id();
    g_main_loop_run(loop);
  });
  while (h.main_thread == std::thread::id()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto* state = new shell::AppState();
  shell::AppHandle app{&h, state};

  int failures = 0;
  if (parts > 0) {
    time_parts(h, app, parts);
  } else {
    // Warm-up of both, so that the model is present for every measured pull
    // and both streams have the same lines.
    run_curl(curl);
    run_pull(h, app, model, log);
    for (long rep = 0; rep < repeats; ++rep) {
      CurlRun c;
      PullRun p;
      if (rep % 2 == 0) {
        c = run_curl(curl);
        p = run_pull(h, app, model, log);
      } else {
        p = run_pull(h, app, model, log);
        c = run_curl(curl);
      }
      if (!p.ok || c.total_ms < 0 || (lines > 0 && p.lines != lines)) ++failures;
      printf("rep=%ld raw_total_ms=%.2f raw_stream_ms=%.2f raw_bytes=%ld pull_total_ms=%.2f pull_stream_ms=%.2f "
             "lines=%ld events=%ld pull_ok=%d\n",
             rep, c.total_ms, c.total_ms - c.start_ms, c.bytes, p.total_ms, p.stream_ms, p.lines, p.events,
             p.ok ? 1 : 0);
      fflush(stdout);
    }
  }
  g_main_loop_quit(loop);
  main_loop.join();
  std::string rm = std::string("rm -rf ") + root;
  if (system(rm.c_str()) != 0) return 3;
  return failures == 0 ? 0 : 1;
}
