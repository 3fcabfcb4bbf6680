// Creating a child and running its exec plan. Children that must end with the
// launcher are created by one thread that lives as long as the process: the
// kernel's parent-death signal fires when the thread that created the child
// ends, not when the process does, and the engine is started from a worker
// thread that ends long before the launcher.
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/posix/spawn_child.h"

namespace platform::posix {
namespace {

// The child runs on a stack of its own, sharing the creator's memory until
// its exec; it needs little.
constexpr size_t kChildStack = 128 * 1024;

struct Launch {
  const ExecPlan* plan;
  pid_t parent;
  int exec_errno = 0;  // written by the child, read once it has exec'd or ended
};

// In the child, before its exec: async-signal-safe calls only, on memory the
// creator prepared. Signals are blocked on entry (the creating thread blocks
// them all), so no handler of the launcher can run here.
int child_main(void* arg) {
  auto* l = static_cast<Launch*>(arg);
  const ExecPlan& p = *l->plan;
  // Handlers and ignored signals of the launcher must not carry over.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < _NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  if (p.new_process_group && ::setpgid(0, 0) != 0) goto fail;
  if (p.ends_with_launcher) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) goto fail;
    // The launcher may have ended before the signal was armed.
    if (::getppid() != l->parent) ::_exit(127);
  }
  // Before the exec, so that nothing the program starts escapes the keeper.
  if (p.keeper >= 0) keeper_register_self(p.keeper);
  for (int i = 0; i < 3; ++i) {
    if (p.modes[i] == Stdio::Pipe) {
      if (::dup2(p.pipe_ends[i], i) < 0) goto fail;
    } else if (p.modes[i] == Stdio::Null) {
      const int fd = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) goto fail;
      if (fd != i) {
        if (::dup2(fd, i) < 0) goto fail;
        ::close(fd);
      }
    }
  }
  // Only the three standard streams reach the child, whatever other threads
  // (or libraries) left open without close-on-exec.
  ::closefrom(3);
  {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }
  ::execve(p.path, p.argv, p.envp);
fail:
  l->exec_errno = errno;
  ::_exit(127);
}

// Like posix_spawn: the child shares the creator's memory and the creator
// waits until it has exec'd, so nothing of the launcher is copied.
Result<Pid> create(const ExecPlan& plan) {
  void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return error(errno_text(errno));
  Launch l{&plan, ::getpid()};
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &l);
  const int clone_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kChildStack);
  if (pid < 0) return error(errno_text(clone_errno));
  if (l.exec_errno != 0) {
    (void)wait_pid(static_cast<Pid>(pid));
    return error(errno_text(l.exec_errno));
  }
  return static_cast<Pid>(pid);
}

// The thread that creates every child that ends with the launcher. It is
// never joined and ends only with the process.
struct Creator {
  std::mutex mu;
  std::condition_variable cv;
  struct Job {
    const ExecPlan* plan;
    std::optional<Result<Pid>> result;
  };
  std::deque<Job*> jobs;

  void loop() {
    // Signals for the process go to the other threads.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mu);
    while (true) {
      cv.wait(lock, [&] { return !jobs.empty(); });
      Job* job = jobs.front();
      jobs.pop_front();
      lock.unlock();
      auto r = create(*job->plan);
      lock.lock();
      job->result.emplace(std::move(r));
      cv.notify_all();
    }
  }
};

Creator* creator() {
  static Creator* c = [] {
    auto* made = new Creator;
    try {
      std::thread([made] { made->loop(); }).detach();
    } catch (const std::system_error&) {
      delete made;
      return static_cast<Creator*>(nullptr);
    }
    return made;
  }();
  return c;
}

}  // namespace

Result<Pid> launch(const ExecPlan& plan) {
  if (!plan.ends_with_launcher) return create(plan);
  Creator* c = creator();
  if (!c) {
    // Without the thread the signal would follow whichever thread asked,
    // and a worker's end would kill the child with it.
    ExecPlan untied = plan;
    untied.ends_with_launcher = false;
    return create(untied);
  }
  Creator::Job job{&plan, std::nullopt};
  std::unique_lock lock(c->mu);
  c->jobs.push_back(&job);
  c->cv.notify_all();
  c->cv.wait(lock, [&] { return job.result.has_value(); });
  return std::move(*job.result);
}

}  // namespace platform::posix
