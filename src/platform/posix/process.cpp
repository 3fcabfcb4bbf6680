#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/posix/spawn_child.h"
#include "platform/process_tree.h"

namespace platform {
namespace posix {

std::string errno_text(int err) { return std::string(std::strerror(err)); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Result<Child> start_child(const Command& cmd) {
  auto path = env::find_program(cmd.program);
  if (!path) return error("cannot start " + cmd.program + ": not found on PATH");

  // Everything the child needs is built before the spawn: after it, the child
  // may only make async-signal-safe calls.
  std::vector<std::string> env_entries = env::block(cmd.env);
  std::vector<char*> envp;
  envp.reserve(env_entries.size() + 1);
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> args;
  args.reserve(cmd.args.size() + 1);
  args.push_back(*path);
  args.insert(args.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Child child;
  // Parent ends close on exec, so a child started by another thread at the
  // same moment never inherits them.
  int child_ends[3] = {-1, -1, -1};
  auto cleanup = [&] {
    for (int& fd : child_ends) close_fd(fd);
    close_fd(child.in);
    close_fd(child.out);
    close_fd(child.err);
  };
  const Stdio modes[3] = {cmd.in, cmd.out, cmd.err};
  int* parent_ends[3] = {&child.in, &child.out, &child.err};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] != Stdio::Pipe) continue;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      int e = errno;
      cleanup();
      return error("cannot start " + *path + ": pipe: " + errno_text(e));
    }
    // fd 0 reads, fds 1 and 2 write.
    child_ends[i] = i == 0 ? p[0] : p[1];
    *parent_ends[i] = i == 0 ? p[1] : p[0];
  }
  // With a standard stream of the launcher closed, a pipe end may itself be
  // 0, 1 or 2, and the dup2 of another stream would clobber it.
  for (int& fd : child_ends) {
    if (fd < 0 || fd > 2) continue;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
      int e = errno;
      cleanup();
      return error("cannot start " + *path + ": fcntl: " + errno_text(e));
    }
    ::close(fd);
    fd = moved;
  }

  ExecPlan plan;
  plan.path = path->c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  for (int i = 0; i < 3; ++i) {
    plan.modes[i] = modes[i];
    plan.pipe_ends[i] = child_ends[i];
  }
  plan.new_process_group = cmd.new_process_group;
  plan.ends_with_launcher = cmd.ends_with_launcher;
  // Its group outlives it when the launcher is killed; the keeper ends it.
  if (cmd.new_process_group && cmd.ends_with_launcher) plan.keeper = keeper_connection();
  auto pid = launch(plan);
  for (int& fd : child_ends) close_fd(fd);
  if (!pid.ok()) {
    cleanup();
    return error("cannot start " + *path + ": " + pid.error());
  }
  child.pid = *pid;
  if (cmd.new_process_group && cmd.ends_with_launcher) {
    group_started(child.pid, cmd.program);
    // The child registered itself; a keeper that is gone shows here.
    if (plan.keeper >= 0) keeper_check();
  }
  return child;
}

Result<ExitStatus> wait_pid(Pid pid) {
  // Only a child that the wait returned still holds its group's number. One
  // whose wait failed (reaped elsewhere, or by the kernel while SIGCHLD is
  // ignored) may have passed it to another program already.
  if (wait_end_unreaped(pid)) {
    end_group_leftovers(pid);
  } else {
    group_forget(pid);
  }
  keeper_forget(pid);
  int st = 0;
  while (true) {
    pid_t r = ::waitpid(static_cast<pid_t>(pid), &st, 0);
    if (r >= 0) break;
    if (errno == EINTR) continue;
    return error("waitpid " + std::to_string(pid) + ": " + errno_text(errno));
  }
  return exit_status_from_wait(st);
}

std::optional<ExitStatus> wait_end_unreaped(Pid pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (info.si_pid != static_cast<pid_t>(pid)) return std::nullopt;
  ExitStatus s;
  if (info.si_code == CLD_EXITED) {
    s.code = info.si_status;
  } else {
    s.signal = info.si_status;
  }
  return s;
}

ExitStatus exit_status_from_wait(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

}  // namespace posix

Failure Process::kill() {
  if (pid_ == 0) return std::string("no process");
  // A reaped pid may already belong to someone else.
  if (reaped_) return std::string("process " + std::to_string(pid_) + " has already ended");
  posix::group_stopping(pid_);
  if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0) {
    return "kill " + std::to_string(pid_) + ": " + posix::errno_text(errno);
  }
  return std::nullopt;
}

Result<ExitStatus> Process::wait() {
  if (pid_ == 0) return error("no process");
  if (reaped_) return error("process " + std::to_string(pid_) + " was already waited for");
  auto r = posix::wait_pid(pid_);
  if (r.ok()) reaped_ = true;
  return r;
}

std::optional<ExitStatus> Process::try_wait() {
  if (pid_ == 0 || reaped_) return std::nullopt;
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r != 0 || info.si_pid == 0) return std::nullopt;
  auto status = posix::wait_pid(pid_);
  if (!status.ok()) return std::nullopt;
  reaped_ = true;
  return *status;
}

Result<Process> spawn(const Command& cmd) {
  Command c = cmd;
  // A bare Process owns no pipes: streams asked for as pipes get the null
  // device instead of a pipe nobody reads.
  if (c.in == Stdio::Pipe) c.in = Stdio::Null;
  if (c.out == Stdio::Pipe) c.out = Stdio::Null;
  if (c.err == Stdio::Pipe) c.err = Stdio::Null;
  auto child = posix::start_child(c);
  if (!child.ok()) return error(child.error());
  return Process(child->pid);
}

Result<ExitStatus> run(const Command& cmd) {
  auto p = spawn(cmd);
  if (!p.ok()) return error(p.error());
  return p->wait();
}

Result<Captured> run_captured(Command cmd) {
  cmd.in = Stdio::Null;
  cmd.out = Stdio::Pipe;
  cmd.err = Stdio::Pipe;
  auto child = posix::start_child(cmd);
  if (!child.ok()) return error(child.error());
  posix::Child& c = *child;
  Captured cap;
  std::string* sinks[2] = {&cap.out, &cap.err};
  int* fds[2] = {&c.out, &c.err};
  char buf[65536];
  while (c.out >= 0 || c.err >= 0) {
    pollfd pfd[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (*fds[i] < 0) continue;
      pfd[n] = {*fds[i], POLLIN, 0};
      which[n++] = i;
    }
    if (::poll(pfd, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (!(pfd[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int i = which[k];
      ssize_t got = ::read(*fds[i], buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        posix::close_fd(*fds[i]);
      }
    }
  }
  posix::close_fd(c.out);
  posix::close_fd(c.err);
  auto st = posix::wait_pid(c.pid);
  if (!st.ok()) return error(st.error());
  cap.status = *st;
  return cap;
}

Failure spawn_detached(const Command& cmd) {
  Command c = cmd;
  c.ends_with_launcher = false;
  auto p = spawn(c);
  if (!p.ok()) return p.error();
  // Reaped in the background so that no zombie is left behind.
  std::thread([pid = p->pid()] { (void)posix::wait_pid(pid); }).detach();
  return std::nullopt;
}

namespace {

// Whether `pid`, a child not yet reaped, ends within `limit`.
bool ends_within(Pid pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int r;
    while (true) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      r = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
      if (r >= 0 || errno != EINTR) break;
    }
    ::close(fd);
    return r > 0;
  }
  // Kernels before 5.3 have no process descriptors.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Result<ExitStatus> ToolRuns::run(Command cmd, std::optional<std::chrono::milliseconds> limit) {
  cmd.new_process_group = true;
  Pid pid = 0;
  {
    // Started under the lock, so end_all either finds the run or came first.
    std::lock_guard lock(mu_);
    if (closed_) return error("cannot start " + cmd.program + ": the launcher is shutting down");
    auto p = spawn(cmd);
    if (!p.ok()) return error(p.error());
    pid = p->pid();
    running_.push_back(Ended{cmd.program, pid});
  }
  // Unreaped until the wait below: the pid and group it ends are its own.
  const bool timed_out = limit && !ends_within(pid, *limit);
  if (timed_out) kill_process_tree(pid);
  (void)posix::wait_end_unreaped(pid);
  Result<ExitStatus> status = error("waitpid " + std::to_string(pid) + ": no status");
  {
    std::lock_guard lock(mu_);
    status = posix::wait_pid(pid);
    std::erase_if(running_, [&](const Ended& e) { return e.pid == pid; });
  }
  if (timed_out && status.ok()) status->timed_out = true;
  cv_.notify_all();
  return status;
}

std::vector<ToolRuns::Ended> ToolRuns::end_all() {
  std::lock_guard lock(mu_);
  closed_ = true;
  // Unreaped while recorded: these pids and groups are still the runs' own.
  for (const Ended& e : running_) kill_process_tree(e.pid);
  return running_;
}

bool ToolRuns::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return running_.empty(); });
}

}  // namespace platform
