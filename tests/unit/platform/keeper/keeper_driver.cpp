// A launcher in miniature for the keeper's tests: it starts the keeper first
// thing, as main does, then its children as the launcher starts them, and
// then ends as it is told, without stopping them.
//
//   keeper_driver FOLDER MODE [refuse-close-range | bare]
//
// Children: the stand-in backend as the sidecar (a bundle whose server is its
// child), the stand-in engine's serve (with its runner), both in groups of
// their own; a group started not to end with the launcher; a group whose
// leader ends at once, is reaped and leaves a member behind (ended at that
// reap); and a process in the driver's own group. Once the backend answers
// and the runner runs, FOLDER/pids gets "name pid" lines, the keeper's
// among them, and then by MODE:
//   wait     it waits for the signal that ends it
//   fatal    it ends with the launcher's fatal error
//   orderly  it stops the backend and the engine itself, leaves a group that
//            ignores SIGTERM running, ends the keeper, reaps that group's
//            leader and exits with 0
//   lost     as wait, but the keeper is killed before any child starts
// With refuse-close-range the system refuses close_range to the driver and
// all it starts, as older kernels and seccomp profiles do. With bare it does
// that too, the keeper is forked with no /proc (an empty file system over it
// in a mount namespace of the keeper's own) and with a descriptor open above
// its soft limit; the driver exits with 77 where it cannot hide /proc.
// Platform reports and the keeper's lines go to FOLDER/logs/ollama.log.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "platform/report.h"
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

// A seccomp filter that answers close_range with ENOSYS, as a kernel before
// 5.9 does.
void refuse_close_range() {
#if defined(__x86_64__)
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    fail("cannot install the seccomp filter");
  if (::close_range(1000, 1000, 0) == 0 || errno != ENOSYS) fail("close_range is still allowed");
#else
  fail("refuse-close-range is written for x86-64");
#endif
}

[[noreturn]] void skip(const std::string& why) {
  std::fprintf(stderr, "keeper_driver: %s\n", why.c_str());
  std::_Exit(77);
}

// What the bare keeper is forked with, undone for the driver once it is.
struct Bare {
  int own_namespace = -1;
  int high = -1;
  rlimit limit{};

  // /proc hidden, and the highest descriptor the hard limit allows (up to
  // the keeper's own bound) open while the soft limit lies far below it.
  void before_keeper() {
    own_namespace = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (own_namespace < 0) skip("cannot open the mount namespace: " + std::string(std::strerror(errno)));
    if (::unshare(CLONE_NEWNS) != 0) skip("cannot make a mount namespace: " + std::string(std::strerror(errno)));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") != 0)
      skip("cannot hide /proc: " + std::string(std::strerror(errno)));
    if (::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC) >= 0) fail("/proc is still there");
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) fail("getrlimit");
    const rlim_t top = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > (1u << 20) ? (1u << 20) : limit.rlim_max;
    const int null = ::open("/dev/null", O_RDONLY);
    const rlimit raised{top, limit.rlim_max}, lowered{64, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 || null < 0 || ::dup2(null, static_cast<int>(top - 1)) < 0 ||
        ::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
      fail("cannot open a descriptor above the soft limit");
    ::close(null);
    high = static_cast<int>(top - 1);
  }
  void after_keeper() {
    if (::setns(own_namespace, CLONE_NEWNS) != 0) fail("cannot go back to the mount namespace");
    ::close(own_namespace);
    ::close(high);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
};

// The keeper: the driver's child that renamed itself.
long find_keeper() {
  long found = 0;
  test_proc::eventually([&] {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const long pid = std::stol(name);
      if (test_proc::stat_field(pid, 4) == ::getpid() && read_text(e.path().string() + "/comm") == "tessaryn-keeper\n") {
        found = pid;
        return true;
      }
    }
    return false;
  }, 10s);
  return found;
}

std::string log_file;
void append_report(std::string_view line) {
  std::ofstream(log_file, std::ios::app) << line << '\n';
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
  const std::string option = argc == 4 ? argv[3] : "";
  Bare bare;
  if (option == "refuse-close-range" || option == "bare") refuse_close_range();
  if (option == "bare") bare.before_keeper();
  if (platform::start_keeper()) fail("no keeper");
  if (option == "bare") bare.after_keeper();
  if (argc != 3 && argc != 4) fail("usage: keeper_driver FOLDER MODE [refuse-close-range | bare]");
  const std::string folder = argv[1], mode = argv[2];
  std::filesystem::create_directories(folder + "/logs");
  log_file = folder + "/logs/ollama.log";
  platform::set_report_sink(append_report);
  platform::keeper_log_to(log_file);
  const long keeper = find_keeper();
  if (keeper <= 0) fail("no keeper found");
  if (mode == "lost") ::kill(static_cast<pid_t>(keeper), SIGKILL);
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
          {"own_group", static_cast<long>(own_group->pid())}, {"keeper", keeper}};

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
    // Ended by the keeper; a reap after end_keeper, as a waiter's can be.
    (void)stubborn->wait();
    return 0;
  }
  while (true) ::pause();
}
