#pragma once
// End-to-end runs of the real launcher: a fresh folder per run with the
// launcher (and the stand-in backend beside it), its own APPDATA, HOME and
// PATH, and what a run is watched through: the status file, the log, the
// ports, the process table and the screen.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_test_util.h"

namespace e2e {

using namespace std::chrono_literals;
using hosttest::Child;
using hosttest::Display;
using hosttest::Geometry;
using hosttest::TempDir;
using hosttest::close_until_honoured;
using Env = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::uint16_t kEnginePort = 11434;
inline constexpr std::uint16_t kReleasePort = 38411;
inline constexpr std::uint16_t kFirstBackendPort = 7860;
inline constexpr std::uint16_t kLastBackendPort = 7863;
inline constexpr const char* kWindowTitle = "Tessaryn";
// Colours of what the window shows: the splash page's background and the
// side bar of the stand-in backend's editor page.
inline constexpr unsigned kSplashBackground = 0x6FBCE8;
inline constexpr unsigned kEditorSideBar = 0x1F2430;
// What the launcher logs when it refuses a close early in its start-up.
inline constexpr const char* kEarlyClose = "CloseRequested temprano ignorado hasta iniciar el splash";
// The colour of the splash page's percentage, shown only once it has one.
inline constexpr unsigned kSplashPercent = 0x3E7A12;

// One version of desktop_status.json.
struct Status {
  std::string phase, message;
  int percent = -1;
  std::optional<std::string> backendUrl, backendError;
  bool canContinue = false, ollamaDone = false;
};
std::optional<Status> parse_status(const std::string& text);
std::string describe(const std::vector<Status>& history);

// Reads every version of the status file, short-lived ones too. The
// launcher writes each version to a file of its own and renames it over the
// last; fanotify hands over each written file, whose bytes stay readable
// however soon the next version replaces it. Where fanotify is not allowed
// (it needs CAP_SYS_ADMIN), each version is read when inotify reports its
// rename, and one that lasts only a moment can be missed.
class StatusRecorder {
 public:
  // Watches `data_dir`/desktop_status.json; `data_dir` need not exist yet,
  // its parent must.
  explicit StatusRecorder(std::string data_dir);
  ~StatusRecorder();
  StatusRecorder(const StatusRecorder&) = delete;
  StatusRecorder& operator=(const StatusRecorder&) = delete;

  std::vector<Status> history();
  // The first recorded version for which `match` holds, waiting up to `timeout`.
  std::optional<Status> wait_for(const std::function<bool(const Status&)>& match, std::chrono::milliseconds timeout);

 private:
  void loop();
  void fanotify_loop();
  void read_now();
  void record(const std::string& text);
  std::string dir_, parent_, name_;
  int fanotify_ = -1, inotify_ = -1, wake_[2] = {-1, -1}, dir_watch_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Status> seen_;
  std::string last_text_;
  std::thread thread_;
};

// The model the launcher picks on this machine, from the built-in tiers.
std::string expected_model();

// 127.0.0.1:port can be bound and put to listen, as the launcher tests it.
bool can_bind(std::uint16_t port);
// Some socket of the machine listens on `port` (any address).
bool listening(std::uint16_t port);
// Free for the next server: nothing listens there and a listening socket can
// be bound as servers bind it (SO_REUSEADDR and SO_REUSEPORT). A plain bind
// may fail for a minute after an HTTP server ended: its closed connections
// linger in TIME_WAIT, and the stand-ins bind with SO_REUSEPORT only.
bool port_free(std::uint16_t port);
// The status of GET path on 127.0.0.1:port, or nothing without an answer.
std::optional<int> http_status(std::uint16_t port, const std::string& path);
// Alive: in the process table and not a zombie.
bool alive(pid_t pid);
// Processes whose executable lies under `folder`.
std::vector<pid_t> processes_under(const std::string& folder);
// True once `cond` holds, checked every `every` up to `timeout`.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout,
                std::chrono::milliseconds every = 50ms);
// Waits until the screen shows `colour` at (x, y).
bool wait_colour(Display& x, int px, int py, unsigned colour, std::chrono::milliseconds timeout);
// Saves the window's area of the screen as artifacts/<name>; the path, or
// nothing when the picture could not be taken.
std::optional<std::string> screenshot(const std::string& display, const Geometry& g, const std::string& name);

// One launcher in a folder of its own.
struct LauncherRun {
  TempDir root;
  std::string bin = root.path + "/bin";
  std::string exe = bin + "/tessaryn";
  std::string appdata = root.path + "/appdata";
  std::string home = root.path + "/home";
  std::string data = appdata + "/Tessaryn";
  std::string backend_pid_file = root.path + "/backend.pid";
  std::string backend_env_file = root.path + "/backend.env";
  std::string path = "/usr/bin:/bin";  // no engine on it: checked at start
  Env env;                             // more variables for the launcher (and so the backend)
  std::vector<std::string> parent;     // a program that execs the launcher in its place, and its arguments
  std::unique_ptr<StatusRecorder> status;
  std::unique_ptr<Child> child;

  explicit LauncherRun(bool with_backend = true);
  ~LauncherRun();  // ends the launcher and anything left from the folder
  LauncherRun(const LauncherRun&) = delete;
  LauncherRun& operator=(const LauncherRun&) = delete;

  Child& start(const std::string& display = "");
  std::string engine_folder() const { return data + "/ollama"; }

  std::string log_path() const { return data + "/logs/ollama.log"; }
  std::vector<std::string> log() const;
  bool logged(const std::string& line) const;
  // The first log line that begins with `prefix`.
  std::optional<std::string> logged_prefix(const std::string& prefix) const;
  std::optional<std::string> wait_log_prefix(const std::string& prefix, std::chrono::milliseconds timeout) const;
  bool wait_log(const std::string& line, std::chrono::milliseconds timeout) const;
  // The backend's port, from the log or else from what the backend received.
  std::optional<std::uint16_t> backend_port() const;
  // The backend's environment entry `name`, as the stand-in wrote it down.
  std::optional<std::string> backend_env(const std::string& name) const;
  std::vector<pid_t> backend_pids() const;  // from the stand-in's pid file
  std::optional<pid_t> started_engine_pid() const;
};

// The stand-in engine, already running on 127.0.0.1:11434 before a launcher.
struct Engine {
  TempDir root;
  std::string models = root.path + "/models";
  std::string requests_file = root.path + "/requests.log";
  std::unique_ptr<Child> child;

  explicit Engine(Env extra = {});
  bool ready() const;
  std::vector<std::string> requests() const;  // "METHOD PATH BODY" lines
};

}  // namespace e2e
