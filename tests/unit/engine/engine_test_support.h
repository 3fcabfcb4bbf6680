#pragma once
// Shared by the engine tests: the stand-in programs, a child started with its
// first output line read back, pauses that only count, and the environment
// record restored after each test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/pause.h"
#include "platform/environment.h"
#include "platform/process_tree.h"
#include "shell/app_state.h"
#include "fakes/fake_host.h"
#include <nlohmann/json.hpp>

namespace test {

inline std::string standin_engine() { return TESSARYN_BUILD_DIR "/tests/fixtures/engine/ollama"; }
inline std::string release_server() { return TESSARYN_BUILD_DIR "/tests/fixtures/release/release_server"; }
inline std::string release_archive() {
  return TESSARYN_BUILD_DIR "/tests/fixtures/release/ollama-linux-amd64.tar.zst";
}
inline constexpr const char* kReleasePath = "/ollama/ollama/releases/latest/download/";

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A copy of the stand-in engine at `path`, executable.
inline void place_engine(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::copy_file(standin_engine(), path, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

// A program started for a test, with the first line of its output read
// back; killed and reaped by the destructor.
struct Started {
  pid_t pid = -1;
  std::string first_line;

  Started(const std::string& program, std::vector<std::string> args, const platform::env::Vars& env = {},
          bool read_first_line = true) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // Built before the fork: the child of a threaded process may not allocate.
    std::vector<std::string> envs = platform::env::block(env);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    char c;
    while (read_first_line && ::read(fds[0], &c, 1) == 1 && c != '\n') first_line += c;
    ::close(fds[0]);
  }
  ~Started() { stop(); }
  void stop() {
    if (pid <= 0) return;
    // With what it started: the stand-in engine's runner outlives it.
    platform::kill_process_tree(static_cast<platform::Pid>(pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
};

// The stand-in release site on a port of its own.
struct ReleaseSite {
  Started server;
  explicit ReleaseSite(const std::string& variant = "normal") : server(release_server(), {"0", variant}) {}
  std::string base() const { return "http://127.0.0.1:" + server.first_line; }
  // The archive's address for `variant` (served by every site).
  std::string archive_url(const std::string& variant) const {
    return base() + "/v/" + variant + kReleasePath + "ollama-linux-amd64.tar.zst";
  }
};

// A stand-in engine serving 127.0.0.1:11434, started by the test itself
// (so nothing records it), ready once the constructor returns.
struct RunningEngine {
  Started proc;
  bool ready = false;
  RunningEngine(const std::string& models_dir, const platform::env::Vars& extra = {})
      : proc(standin_engine(), {"serve"}, with_engine_env(models_dir, extra), false) {
    for (int i = 0; i < 500 && !ready; ++i) {
      ready = port_answers();
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  static platform::env::Vars with_engine_env(const std::string& models_dir, platform::env::Vars extra) {
    extra.insert(extra.begin(), {{"OLLAMA_HOST", "127.0.0.1:11434"}, {"OLLAMA_MODELS", models_dir}});
    return extra;
  }
  // Something accepts connections on the port.
  static bool port_answers() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(11434);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }
};

// Pauses are counted and cut to 25 ms: long enough for a stand-in engine
// to bind its port between two readiness probes.
struct CountedPauses {
  static inline std::mutex mu;
  static inline std::vector<std::chrono::milliseconds> seen;
  static void record(std::chrono::milliseconds d) {
    {
      std::lock_guard lock(mu);
      seen.push_back(d);
    }
    std::this_thread::sleep_for(std::min(d, std::chrono::milliseconds(25)));
  }
  CountedPauses() : seam(counted()) {}
  std::vector<std::chrono::milliseconds> pauses() const {
    std::lock_guard lock(mu);
    return seen;
  }

 private:
  static engine::Pauses counted() {
    std::lock_guard lock(mu);
    seen.clear();
    return {.pause_for = &record, .limit_for = [](std::chrono::milliseconds limit) { return limit; }};
  }
  platform::ScopedSeam<engine::Pauses> seam;
};

// Puts back the variables that engine code and tests change.
struct EnvRestore {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  EnvRestore() {
    for (const char* name : {"PATH", "OLLAMA_HOST", "OLLAMA_MODELS", "STANDIN_OLLAMA_VERSION_EXIT",
                             "STANDIN_OLLAMA_NO_LISTEN", "STANDIN_OLLAMA_SILENT", "STANDIN_OLLAMA_TAGS_DELAY_MS",
                             "STANDIN_OLLAMA_TAGS_STATUS", "STANDIN_OLLAMA_PRELOAD", "STANDIN_OLLAMA_UNKNOWN_MODELS",
                             "STANDIN_OLLAMA_PULL_STATUS", "STANDIN_OLLAMA_PULL_LAYERS", "STANDIN_OLLAMA_PULL_LINES",
                             "STANDIN_OLLAMA_PULL_INTERVAL_MS", "STANDIN_OLLAMA_PULL_DIP", "STANDIN_OLLAMA_PULL_ERROR",
                             "STANDIN_OLLAMA_PULL_CUT", "STANDIN_OLLAMA_REQUEST_LOG", "STANDIN_OLLAMA_SERVE_EXIT",
                             "STANDIN_OLLAMA_VERSION_HOST_LOG", "STANDIN_OLLAMA_VERSION_HANG",
                             "STANDIN_OLLAMA_VERSION_PID_FILE", "STANDIN_OLLAMA_RUNNER_PID_FILE"}) {
      saved.emplace_back(name, platform::env::get(name));
    }
  }
  ~EnvRestore() {
    for (const auto& [name, value] : saved) {
      if (value) {
        platform::env::set(name, *value);
      } else {
        platform::env::unset(name);
      }
    }
  }
};

// The process environment, which libcurl reads itself, for one case: each
// variable set, or unset for nothing; the old values come back afterwards.
struct ProcessEnv {
  explicit ProcessEnv(std::vector<std::pair<const char*, std::optional<std::string>>> vars) {
    for (auto& [name, value] : vars) {
      const char* old = ::getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) ::setenv(name, value->c_str(), 1); else ::unsetenv(name);
    }
  }
  ~ProcessEnv() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second) ::setenv(it->first, it->second->c_str(), 1); else ::unsetenv(it->first);
    }
  }
  ProcessEnv(const ProcessEnv&) = delete;
  ProcessEnv& operator=(const ProcessEnv&) = delete;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

// Takes the engine that the code under test recorded and stops it.
inline void stop_recorded_engine(shell::AppState& state) {
  std::optional<shell::OllamaChild> child;
  {
    std::lock_guard lock(state.ollama_state.mu);
    child.swap(state.ollama_state.value);
  }
  if (!child) return;
  platform::kill_process_tree(child->pid);
  (void)child->process.kill();
  (void)child->process.wait();
}

// Every status the fake host was sent, in order.
inline std::vector<nlohmann::json> sent_statuses(host::Host& host) {
  std::vector<nlohmann::json> out;
  for (const auto& [name, payload] : fake::events(host)) {
    if (name == "status") out.push_back(nlohmann::json::parse(payload));
  }
  return out;
}

inline shell::AppStatus current_status(shell::AppState& state) {
  std::lock_guard lock(state.app_status.mu);
  return state.app_status.value.status;
}

}  // namespace test
