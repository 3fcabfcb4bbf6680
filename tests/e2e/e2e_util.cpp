/*
 * Provides what end-to-end cases watch a launcher run through: a status recorder that collects
 * each version of the status file on a background thread, port, HTTP and process-table checks read
 * from /proc, polling helpers, the per-run folder and the engine that runs before a launcher.
 * Starting a run creates the recorder before the launcher process. Destroying the run ends the
 * launcher, kills what is left from its folder and only then stops the recorder. The log, pid file
 * and environment dump are reread on every query.
 */
#include "e2e_util.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace e2e {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::optional<Status> parse_status(const std::string& text) {
  // Parsing without exceptions gives a discarded value on bad input, which fails the object check,
  // so an empty or half-written file yields nothing; missing fields keep their defaults, percent
  // -1 and both flags false.
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  Status s;
  s.phase = j.value("phase", "");
  s.message = j.value("message", "");
  s.percent = j.value("percent", -1);
  if (j.contains("backendUrl") && j["backendUrl"].is_string()) s.backendUrl = j["backendUrl"];
  if (j.contains("backendError") && j["backendError"].is_string()) s.backendError = j["backendError"];
  s.canContinue = j.value("canContinue", false);
  s.ollamaDone = j.value("ollamaDone", false);
  return s;
}

std::string describe(const std::vector<Status>& history) {
  std::ostringstream out;
  for (const auto& s : history) {
    // Each version gets its own indented line, such as "download | fetching | 40 | canContinue",
    // with the flags, URL and error added only when set.
    out << "\n  " << s.phase << " | " << s.message << " | " << s.percent << (s.canContinue ? " | canContinue" : "")
        << (s.ollamaDone ? " | ollamaDone" : "") << (s.backendUrl ? " | " + *s.backendUrl : "")
        << (s.backendError ? " | error: " + *s.backendError : "");
  }
  return out.str();
}

StatusRecorder::StatusRecorder(std::string data_dir) : dir_(fs::weakly_canonical(data_dir).string()) {
  const fs::path p(dir_);
  parent_ = p.parent_path().string();
  name_ = p.filename().string();
  // The pipe's read end is polled beside the watch so the destructor can end the thread by writing
  // one byte.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  // Every file written on the parent's file system is reported; the data
  // folder need not exist yet. Marked before the thread starts, so nothing
  // the launcher writes afterwards is missed. Unlimited: the whole file
  // system writes into this queue, and a full one drops events.
  fanotify_ = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE,
                              O_RDONLY | O_CLOEXEC | O_LARGEFILE);
  // A failed init or a failed mark leaves fanotify_ at -1, which selects the inotify fallback
  // below.
  if (fanotify_ >= 0 &&
      ::fanotify_mark(fanotify_, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_CLOSE_WRITE, AT_FDCWD, parent_.c_str()) != 0) {
    ::close(fanotify_);
    fanotify_ = -1;
  }
  if (fanotify_ < 0) inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  thread_ = std::thread([this] { fanotify_ >= 0 ? fanotify_loop() : loop(); });
}

StatusRecorder::~StatusRecorder() {
  // The byte on the pipe makes the thread's poll return so join can finish; the descriptors are
  // closed only after the thread has ended.
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : {fanotify_, inotify_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

void StatusRecorder::record(const std::string& text) {
  // Both loops may read the same version more than once, so consecutive identical contents are
  // kept once; text that does not parse is dropped and does not become the last text.
  if (text == last_text_) return;
  auto s = parse_status(text);
  if (!s) return;
  std::lock_guard lock(mu_);
  last_text_ = text;
  seen_.push_back(*s);
  cv_.notify_all();
}

void StatusRecorder::read_now() {
  std::ifstream in(dir_ + "/desktop_status.json", std::ios::binary);
  if (!in) return;
  std::ostringstream ss;
  ss << in.rdbuf();
  record(ss.str());
}

void StatusRecorder::fanotify_loop() {
  // The launcher writes desktop_status.json.tmp-<pid>-<n> and renames it into
  // place; by the time the event is read the file may bear either name, or
  // be gone, replaced by the next version.
  const std::string wanted = dir_ + "/desktop_status.json";
  alignas(fanotify_event_metadata) char buf[8192];
  while (true) {
    pollfd fds[2] = {{fanotify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The poll waits without limit; an interrupted poll goes round again, and any other failure
    // ends the thread.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Drained before the wake-up is obeyed: what was written before the
    // recorder was asked to stop is kept.
    ssize_t n;
    while ((n = ::read(fanotify_, buf, sizeof buf)) > 0) {
      auto* ev = reinterpret_cast<fanotify_event_metadata*>(buf);
      for (; FAN_EVENT_OK(ev, n); ev = FAN_EVENT_NEXT(ev, n)) {
        if (ev->fd < 0) continue;
        std::error_code ec;
        // Each event carries an open descriptor of the written file; its path comes from the /proc
        // link, with the " (deleted)" suffix removed, which appears once the file has been
        // unlinked.
        std::string path = fs::read_symlink("/proc/self/fd/" + std::to_string(ev->fd), ec).string();
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
          path.resize(path.size() - deleted.size());
        // Matching by prefix accepts both the final name and the temporary names that begin with
        // it.
        if (!ec && path.rfind(wanted, 0) == 0) {
          std::string text;
          char chunk[4096];
          ssize_t got;
          // Reading from offset 0 through the event's descriptor gets that version's bytes even
          // after the name points at a newer file.
          for (off_t at = 0; (got = ::pread(ev->fd, chunk, sizeof chunk, at)) > 0; at += got) text.append(chunk, got);
          record(text);
        }
        ::close(ev->fd);
      }
    }
    // A stop is obeyed only after the queue has been read dry, unlike the inotify loop, which
    // checks the wake pipe first.
    if (fds[1].revents) return;
  }
}

void StatusRecorder::loop() {
  if (inotify_ < 0) return;
  ::inotify_add_watch(inotify_, parent_.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
  // The data folder is watched once it exists; a version already in place when the watch begins is
  // read then, because no rename event will report it.
  auto watch_dir = [this] {
    if (dir_watch_ >= 0) return;
    dir_watch_ = ::inotify_add_watch(inotify_, dir_.c_str(), IN_MOVED_TO | IN_ONLYDIR);
    if (dir_watch_ >= 0) read_now();
  };
  watch_dir();
  alignas(inotify_event) char buf[16384];
  while (true) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The timeout is a fallback for a change inotify could not report.
    ::poll(fds, 2, 100);
    if (fds[1].revents) return;
    // A poll that returns with no event retries the folder watch and rereads the file.
    if (!(fds[0].revents & POLLIN)) {
      watch_dir();
      if (dir_watch_ >= 0) read_now();
      continue;
    }
    ssize_t n;
    while ((n = ::read(inotify_, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        const std::string name = ev->len ? ev->name : "";
        // A folder-watch event for the status file's name means a new version was renamed in; a
        // parent-watch event for the folder's name means the folder has just appeared.
        if (ev->wd == dir_watch_ && name == "desktop_status.json") read_now();
        if (ev->wd != dir_watch_ && name == name_) watch_dir();
        p += sizeof(inotify_event) + ev->len;
      }
    }
  }
}

std::vector<Status> StatusRecorder::history() {
  std::lock_guard lock(mu_);
  return seen_;
}

std::optional<Status> StatusRecorder::wait_for(const std::function<bool(const Status&)>& match,
                                               std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t next = 0;
  while (true) {
    // next carries over across wake-ups, so each version is tested once and a spurious wake-up
    // only resumes where the last scan stopped.
    for (; next < seen_.size(); ++next)
      if (match(seen_[next])) return seen_[next];
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // Versions added just before the deadline get one last scan before giving up.
      for (; next < seen_.size(); ++next)
        if (match(seen_[next])) return seen_[next];
      return std::nullopt;
    }
  }
}

std::string expected_model() {
  // The first tier whose bound lies above the installed memory, else the
  // last one.
  std::ifstream in(TESSARYN_APPCONFIG);
  json config = json::parse(in, nullptr, false);
  struct sysinfo info {};
  ::sysinfo(&info);
  const double gib = static_cast<double>(info.totalram) * info.mem_unit / 1024.0 / 1024.0 / 1024.0;
  if (!config.is_object() || !config["ollamaTiers"].is_array() || config["ollamaTiers"].empty()) return "llama3.2:3b";
  for (const auto& tier : config["ollamaTiers"]) {
    const double bound = tier.value("maxRamGb", 0.0);
    // Example: with 12 GiB installed and bounds 8, 16 and 32, the first bound above 12 is 16, so
    // the second tier's model is returned; a zero or absent bound is skipped.
    if (bound > 0 && bound > gib) return tier.value("model", "");
  }
  return config["ollamaTiers"].back().value("model", "");
}

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool bind_listen(std::uint16_t port, bool reuse) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int yes = 1;
  // With reuse the socket binds as servers do, so closed connections of an ended server still in
  // TIME_WAIT do not make the bind fail.
  if (reuse) {
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  }
  sockaddr_in a = loopback(port);
  // The socket is closed at once: this only probes whether bind and listen succeed.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool can_bind(std::uint16_t port) { return bind_listen(port, false); }

bool listening(std::uint16_t port) {
  char want[8];
  // /proc/net/tcp shows the local port as four upper-case hex digits, so 7860 is looked for as
  // 1EB4.
  std::snprintf(want, sizeof want, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(hosttest::read_file(table));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.rfind(':');
      // State 0A marks a listening socket; the port follows the last colon of the local address,
      // which suits IPv4 and IPv6 rows alike.
      if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == want) return true;
    }
  }
  return false;
}

bool port_free(std::uint16_t port) { return !listening(port) && bind_listen(port, true); }

std::optional<int> http_status(std::uint16_t port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(5, 0);
  auto res = client.Get(path);
  if (!res) return std::nullopt;
  return res->status;
}

bool alive(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The state letter follows the last ')' and a space, since the command name in parentheses may
  // itself hold ')'; Z is a zombie and X a dead task.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

std::vector<pid_t> processes_under(const std::string& folder) {
  std::vector<pid_t> out;
  // The trailing slash keeps a folder /tmp/a from matching executables under /tmp/ab.
  const std::string prefix = fs::weakly_canonical(folder).string() + "/";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::error_code lec;
    std::string exe = fs::read_symlink(e.path() / "exe", lec).string();
    if (lec) continue;
    const std::string deleted = " (deleted)";
    // An executable removed since it started still counts; its link carries the " (deleted)"
    // suffix.
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    const pid_t pid = std::stoi(name);
    if (exe.rfind(prefix, 0) == 0 && alive(pid)) out.push_back(pid);
  }
  return out;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout, std::chrono::milliseconds every) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The condition is checked at least once even with a zero timeout, and the last check may fall
    // up to one `every` after the deadline.
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

bool wait_colour(Display& x, int px, int py, unsigned colour, std::chrono::milliseconds timeout) {
  return eventually([&] { return x.pixel(px, py) == colour; }, timeout, 100ms);
}

std::optional<std::string> screenshot(const std::string& display, const Geometry& g, const std::string& name) {
  if (!fs::exists("/usr/bin/import")) return std::nullopt;
  std::error_code ec;
  fs::create_directories(TESSARYN_E2E_ARTIFACTS, ec);
  const std::string file = std::string(TESSARYN_E2E_ARTIFACTS) + "/" + name;
  // An old picture of the same name is removed first, so it cannot pass for a new one.
  fs::remove(file, ec);
  // The crop reads WIDTHxHEIGHT+X+Y, for example 800x600+10+20 for an 800 by 600 window at (10,
  // 20).
  const std::string crop =
      std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" + std::to_string(g.y);
  const char* env_display = std::getenv("DISPLAY");
  const std::string shown = display.empty() ? (env_display ? env_display : "") : display;
  Child shot({"/usr/bin/import", "-display", shown, "-window", "root", "-crop", crop, "+repage", file}, {});
  // The picture counts only if the tool exits with 0 within 60 s and leaves a non-empty file.
  if (shot.wait_exit(60s) != 0 || !fs::exists(file) || fs::file_size(file, ec) == 0) return std::nullopt;
  return file;
}

LauncherRun::LauncherRun(bool with_backend) {
  fs::create_directories(bin);
  fs::create_directories(appdata);
  fs::create_directories(home);
  fs::copy_file(TESSARYN_E2E_LAUNCHER, exe);
  if (with_backend) fs::copy_file(TESSARYN_STANDIN_BACKEND, bin + "/backend");
}

LauncherRun::~LauncherRun() {
  child.reset();  // SIGTERM, then SIGKILL
  // A launcher that was killed leaves its children behind.
  for (int round = 0; round < 50; ++round) {
    // For up to 50 rounds, 100 ms apart (about 5 s), kills whatever still runs from the run's
    // folder, until a scan finds none.
    auto left = processes_under(root.path);
    if (left.empty()) break;
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(100ms);
  }
  // The recorder stops last, so versions written while the launcher was ending are still recorded.
  status.reset();
}

Child& LauncherRun::start(const std::string& display) {
  Env all = env;
  all.emplace_back("APPDATA", appdata);
  all.emplace_back("HOME", home);
  all.emplace_back("XDG_CONFIG_HOME", home + "/.config");
  all.emplace_back("XDG_CACHE_HOME", home + "/.cache");
  all.emplace_back("XDG_DATA_HOME", home + "/.local/share");
  all.emplace_back("PATH", path);
  all.emplace_back("STANDIN_PID_FILE", backend_pid_file);
  all.emplace_back("STANDIN_ENV_DUMP", backend_env_file);
  if (!display.empty()) all.emplace_back("DISPLAY", display);
  // The recorder is created before the launcher so no version is missed, and only once, so a
  // second start adds to the same history.
  if (!status) status = std::make_unique<StatusRecorder>(data);
  // With a parent program set, argv is that program and its arguments followed by the launcher's
  // path.
  std::vector<std::string> argv = parent;
  argv.push_back(exe);
  child = std::make_unique<Child>(argv, all);
  return *child;
}

std::vector<std::string> LauncherRun::log() const { return hosttest::read_lines(log_path()); }

bool LauncherRun::logged(const std::string& line) const {
  auto l = log();
  return std::find(l.begin(), l.end(), line) != l.end();
}

std::optional<std::string> LauncherRun::logged_prefix(const std::string& prefix) const {
  for (const auto& line : log())
    if (line.rfind(prefix, 0) == 0) return line;
  return std::nullopt;
}

std::optional<std::string> LauncherRun::wait_log_prefix(const std::string& prefix,
                                                        std::chrono::milliseconds timeout) const {
  std::optional<std::string> found;
  eventually([&] { return (found = logged_prefix(prefix)).has_value(); }, timeout, 100ms);
  return found;
}

bool LauncherRun::wait_log(const std::string& line, std::chrono::milliseconds timeout) const {
  return eventually([&] { return logged(line); }, timeout, 100ms);
}

std::optional<std::uint16_t> LauncherRun::backend_port() const {
  if (auto line = logged_prefix("Puerto backend elegido: "))
    return static_cast<std::uint16_t>(std::stoi(line->substr(24)));
  if (auto port = backend_env("PORT")) return static_cast<std::uint16_t>(std::stoi(*port));
  return std::nullopt;
}

std::optional<std::string> LauncherRun::backend_env(const std::string& name) const {
  std::istringstream in(hosttest::read_file(backend_env_file));
  // The dump holds entries separated by NUL bytes; for PORT, an entry PORT=7861 gives 7861.
  for (std::string entry; std::getline(in, entry, '\0');)
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  return std::nullopt;
}

std::vector<pid_t> LauncherRun::backend_pids() const {
  std::vector<pid_t> pids;
  std::istringstream in(hosttest::read_file(backend_pid_file));
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

std::optional<pid_t> LauncherRun::started_engine_pid() const {
  const std::string prefix = "Ollama iniciado por Lumetta (pid ";
  auto line = logged_prefix(prefix);
  if (!line) return std::nullopt;
  return static_cast<pid_t>(std::stol(line->substr(prefix.size())));
}

Engine::Engine(Env extra) {
  extra.emplace_back("OLLAMA_HOST", "127.0.0.1:" + std::to_string(kEnginePort));
  extra.emplace_back("OLLAMA_MODELS", models);
  extra.emplace_back("STANDIN_OLLAMA_REQUEST_LOG", requests_file);
  child = std::make_unique<Child>(std::vector<std::string>{TESSARYN_STANDIN_ENGINE, "serve"}, extra);
  // Readiness is waited for, up to 20 s, but not enforced here; start_engine checks it.
  eventually([this] { return ready(); }, 20s);
}

// Ready means the process has not ended (no exit code after a zero wait) and GET /api/tags answers
// 200.
bool Engine::ready() const { return child && !child->wait_exit(0ms) && http_status(kEnginePort, "/api/tags") == 200; }

std::vector<std::string> Engine::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(hosttest::read_file(requests_file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace e2e
