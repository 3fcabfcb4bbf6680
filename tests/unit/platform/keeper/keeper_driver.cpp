// A launcher in miniature for the keeper's tests: it starts the keeper first
// thing, as main does, then its children as the launcher starts them, and
// then ends as it is told, without stopping them.
//
//   keeper_driver FOLDER MODE
//
// Children: the stand-in backend as the sidecar (a bundle whose server is its
// child), the stand-in engine's serve (with its runner), both in groups of
// their own; a group started not to end with the launcher; a group whose
// leader ends at once, is reaped and leaves a member behind; and a process
// in the driver's own group. Once the backend answers and the runner runs,
// FOLDER/pids gets "name pid" lines, and then by MODE:
//   wait     it waits for the signal that ends it
//   fatal    it ends with the launcher's fatal error
//   orderly  it stops the backend and the engine itself, leaves a group that
//            ignores SIGTERM running, ends the keeper and exits with 0
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/keeper.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "platform/process_tree.h"
#include "platform/sidecar.h"
#include "shell/fatal.h"
#include "unit/platform/proc_helpers.h"

namespace {

using namespace std::chrono_literals;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s, '\0');
  return s;
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "keeper_driver: %s\n", why.c_str());
  std::_Exit(2);
}

platform::Command group_child(const std::string& script, bool ends_with_launcher) {
  platform::Command c;
  c.program = "sh";
  c.args = {"-c", script};
  c.new_process_group = true;
  c.ends_with_launcher = ends_with_launcher;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::start_keeper()) fail("no keeper");
  if (argc != 3) fail("usage: keeper_driver FOLDER MODE");
  const std::string folder = argv[1], mode = argv[2];
  platform::keeper_log_to(folder + "/logs/ollama.log");
  std::vector<std::pair<std::string, long>> pids;

  const auto backend_port = platform::system_assigned_port();
  const auto engine_port = platform::system_assigned_port();
  if (!backend_port.ok() || !engine_port.ok()) fail("no free port");

  platform::Command b;
  b.program = STANDIN_BACKEND;
  b.env = {{"PORT", std::to_string(*backend_port)}, {"STANDIN_PID_FILE", folder + "/backend.pids"}};
  b.new_process_group = true;
  auto backend = platform::spawn_sidecar(b);
  if (!backend.ok()) fail(backend.error());
  // Drained, as the launcher's reader drains it.
  std::thread([events = std::move(backend->events)]() mutable {
    while (events.next()) {
    }
  }).detach();

  platform::Command e;
  e.program = STANDIN_ENGINE;
  e.args = {"serve"};
  e.env = {{"OLLAMA_HOST", "127.0.0.1:" + std::to_string(*engine_port)},
           {"OLLAMA_MODELS", folder + "/models"},
           {"STANDIN_OLLAMA_RUNNER_PID_FILE", folder + "/runner.pid"}};
  e.new_process_group = true;
  auto engine = platform::spawn(e);
  if (!engine.ok()) fail(engine.error());

  auto unregistered = platform::spawn(group_child("exec sleep 600", false));
  auto left = platform::spawn(group_child("sleep 600 & echo $! > " + folder + "/left.pid", true));
  platform::Command own;
  own.program = "sleep";
  own.args = {"600"};
  own.ends_with_launcher = false;
  auto own_group = platform::spawn(own);
  if (!unregistered.ok() || !left.ok() || !own_group.ok()) fail("cannot start the sleepers");
  (void)left->wait();  // forgotten by the keeper now; its member lives on

  long bundle = 0, server = 0, runner = 0, left_member = 0;
  if (!test_proc::eventually([&] {
        std::istringstream in(read_text(folder + "/backend.pids"));
        std::istringstream(read_text(folder + "/runner.pid")) >> runner;
        std::istringstream(read_text(folder + "/left.pid")) >> left_member;
        return static_cast<bool>(in >> bundle >> server) && runner > 0 && left_member > 0 &&
               platform::can_connect_loopback(*backend_port) && platform::can_connect_loopback(*engine_port);
      }, 30s))
    fail("the children did not come up");
  pids = {{"bundle", bundle},       {"server", server},
          {"engine", static_cast<long>(engine->pid())}, {"runner", runner},
          {"unregistered", static_cast<long>(unregistered->pid())}, {"left", left_member},
          {"own_group", static_cast<long>(own_group->pid())}};

  std::optional<platform::Process> stubborn;
  if (mode == "orderly") {
    // The shutdown's stops: trees ended, children reaped, groups forgotten.
    platform::kill_process_tree(backend->child.pid());
    (void)backend->child.kill();
    platform::kill_process_tree(engine->pid());
    (void)engine->kill();
    (void)engine->wait();
    auto s = platform::spawn(group_child("trap '' TERM; echo ready > " + folder + "/stubborn; exec sleep 600", true));
    if (!s.ok()) fail(s.error());
    if (!test_proc::eventually([&] { return !read_text(folder + "/stubborn").empty(); }, 30s)) fail("stubborn did not start");
    pids.emplace_back("stubborn", static_cast<long>(s->pid()));
    stubborn.emplace(std::move(*s));
  }
  {
    std::ofstream out(folder + "/pids.tmp");
    for (const auto& [name, pid] : pids) out << name << ' ' << pid << '\n';
  }
  std::rename((folder + "/pids.tmp").c_str(), (folder + "/pids").c_str());

  if (mode == "fatal") shell::fatal("appconfig.json invalido: prueba del guardian de procesos");
  if (mode == "orderly") {
    platform::end_keeper();
    return 0;
  }
  while (true) ::pause();
}
