#pragma once
// Helpers for tests that drive the stand-in backend (tests/fixtures/backend)
// and the backend supervisor's seams.
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/runtime.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "platform/process_tree.h"

namespace standin {

inline std::string folder() { return TESSARYN_BUILD_DIR "/tests/fixtures/backend"; }
inline std::string program() { return folder() + "/backend"; }

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

inline std::uint16_t free_port() {
  auto p = platform::system_assigned_port();
  return p.ok() ? *p : 0;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One stand-in backend on a port of its own, ended with its tree when the
// test ends.
struct Server {
  explicit Server(platform::env::Vars env, std::uint16_t fixed_port = 0) {
    port = fixed_port ? fixed_port : free_port();
    platform::Command c;
    c.program = program();
    c.env = std::move(env);
    c.env.insert(c.env.begin(), {"PORT", std::to_string(port)});
    auto p = platform::spawn(c);
    if (p.ok()) proc = std::move(*p);
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool wait_listening() {
    return eventually([&] { return platform::can_connect_loopback(port); });
  }
  void stop() {
    if (proc.pid() == 0) return;
    platform::kill_process_tree(proc.pid());
    (void)proc.wait();
    proc = platform::Process();
  }

  std::uint16_t port = 0;
  platform::Process proc;
};

// Replaces the supervisor's sleep for one test: counts the sleeps, waits only
// `real` each, and runs `on_sleep` (given the count so far) after each.
struct SleepSeam {
  explicit SleepSeam(std::chrono::milliseconds real = std::chrono::milliseconds(0),
                     std::function<void(int)> on_sleep = {})
      : seam(counted(real, std::move(on_sleep))) {}
  int count() {
    std::lock_guard lock(mu);
    return static_cast<int>(asked_total.size());
  }
  std::mutex mu;
  std::vector<std::chrono::milliseconds> asked_total;

 private:
  backend::Runtime counted(std::chrono::milliseconds real, std::function<void(int)> on_sleep) {
    backend::Runtime r = *backend::runtime();
    r.sleep_for = [this, real, on_sleep](std::chrono::milliseconds asked) {
      int n;
      {
        std::lock_guard lock(mu);
        asked_total.push_back(asked);
        n = static_cast<int>(asked_total.size());
      }
      if (real.count() > 0) std::this_thread::sleep_for(real);
      if (on_sleep) on_sleep(n);
    };
    return r;
  }
  // Last: in force only while the members its hooks use exist.
  platform::ScopedSeam<backend::Runtime> seam;
};

// Keeps the background work that the start-up hook starts, so the test
// decides what runs and joins it before its state goes away.
struct TaskSeam {
  TaskSeam() : seam(kept()) {}
  ~TaskSeam() { join(); }
  // Starts the kept body of `name` on a thread of its own.
  bool run(const std::string& name) {
    std::lock_guard lock(mu);
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name && bodies[i]) {
        threads.emplace_back(std::move(bodies[i]));
        bodies[i] = nullptr;
        return true;
      }
    }
    return false;
  }
  void join() {
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }
  std::mutex mu;
  std::vector<std::string> names;
  std::vector<std::function<void()>> bodies;
  std::vector<std::thread> threads;

 private:
  backend::Runtime kept() {
    backend::Runtime r = *backend::runtime();
    r.start_detached = [this](const char* name, std::function<void()> body) {
      std::lock_guard lock(mu);
      names.emplace_back(name);
      bodies.push_back(std::move(body));
    };
    return r;
  }
  // Last: in force only while the members its hooks use exist.
  platform::ScopedSeam<backend::Runtime> seam;
};

}  // namespace standin
