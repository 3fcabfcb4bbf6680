#include "platform/sidecar.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/posix/spawn_child.h"

namespace platform {

struct SidecarChannel {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<SidecarEvent> queue;
  bool closed = false;
  Pid pid = 0;
  // Set once the child has ended; it stays an unreaped zombie, its pid ours,
  // until the handle is given up (`released`), so a stop that ends its tree
  // or its group by that pid can never reach another program.
  bool ended = false;
  bool released = false;
  int in = -1;  // the child's standard input; never written, closed once it ended

  void push(SidecarEvent ev) {
    {
      std::lock_guard lock(mu);
      queue.push_back(std::move(ev));
    }
    cv.notify_all();
  }
};

namespace {

// Output read after the child ended comes only from what it left in the
// pipe, or from descendants that still hold the pipe; this bounds the latter.
constexpr size_t kDrainLimit = 1024 * 1024;  // the largest pipe buffer by default

// Hands over every complete line of `buf`: up to and including the first LF,
// or, when there is none, the first CR.
void cut_lines(std::string& buf, SidecarEvent::Kind kind, SidecarChannel& ch) {
  while (true) {
    size_t end = buf.find('\n');
    if (end == std::string::npos) end = buf.find('\r');
    if (end == std::string::npos) return;
    ch.push(SidecarEvent{kind, buf.substr(0, end + 1), {}});
    buf.erase(0, end + 1);
  }
}

void read_stream(int fd, SidecarEvent::Kind kind, int wake_fd, SidecarChannel& ch) {
  const char* stream = kind == SidecarEvent::Kind::Stdout ? "stdout" : "stderr";
  std::string buf;
  char chunk[65536];
  bool drain = false;
  while (!drain) {
    pollfd pfd[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(pfd, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ch.push(SidecarEvent{SidecarEvent::Kind::Error, std::string("poll ") + stream + ": " + posix::errno_text(errno), {}});
      break;
    }
    // The wake-up comes first: a descendant that writes without pause would
    // otherwise keep this loop, and the channel, open.
    if (pfd[1].revents) {
      drain = true;
      break;
    }
    if (pfd[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        buf.append(chunk, static_cast<size_t>(n));
        cut_lines(buf, kind, ch);
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      ch.push(SidecarEvent{SidecarEvent::Kind::Error, std::string("read ") + stream + ": " + posix::errno_text(errno), {}});
      break;
    }
  }
  if (drain) {
    // The child is gone; a worker it left behind may keep the pipe open for
    // ever, so take only what is there now.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    size_t taken = 0;
    while (taken < kDrainLimit) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      taken += static_cast<size_t>(n);
      buf.append(chunk, static_cast<size_t>(n));
      cut_lines(buf, kind, ch);
    }
  }
  if (!buf.empty()) ch.push(SidecarEvent{kind, std::move(buf), {}});
  ::close(fd);
}

void watch_child(std::shared_ptr<SidecarChannel> ch, int out, int err, int wake_read, int wake_write) {
  std::thread readers[2];
  int fds[2] = {out, err};
  SidecarEvent::Kind kinds[2] = {SidecarEvent::Kind::Stdout, SidecarEvent::Kind::Stderr};
  for (int i = 0; i < 2; ++i) {
    try {
      readers[i] = std::thread(read_stream, fds[i], kinds[i], wake_read, std::ref(*ch));
    } catch (const std::system_error& e) {
      ch->push(SidecarEvent{SidecarEvent::Kind::Error, std::string("reader thread: ") + e.what(), {}});
      ::close(fds[i]);
    }
  }

  const ExitStatus status = posix::wait_end_unreaped(ch->pid).value_or(ExitStatus{});
  {
    std::lock_guard lock(ch->mu);
    ch->ended = true;
    posix::close_fd(ch->in);
  }
  // Level-triggered: the one byte stays unread and wakes both readers.
  char b = 1;
  while (::write(wake_write, &b, 1) < 0 && errno == EINTR) {
  }
  for (auto& t : readers) {
    if (t.joinable()) t.join();
  }
  ::close(wake_read);
  ::close(wake_write);
  {
    std::unique_lock lock(ch->mu);
    ch->queue.push_back(SidecarEvent{SidecarEvent::Kind::Terminated, {}, status});
    ch->closed = true;
    ch->cv.notify_all();
    ch->cv.wait(lock, [&] { return ch->released; });
  }
  (void)posix::wait_pid(ch->pid);
}

Result<std::string> read_own_executable_dir() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return error("readlink /proc/self/exe: " + posix::errno_text(errno));
  buf.resize(static_cast<size_t>(n));
  auto slash = buf.rfind('/');
  if (slash == std::string::npos) return error("own executable path has no folder: " + buf);
  return buf.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

SidecarLookup SidecarLookup::real() { return {.folder = read_own_executable_dir}; }

Result<std::string> own_executable_dir() { return read_own_executable_dir(); }

std::optional<SidecarEvent> SidecarEvents::next() {
  if (!ch_) return std::nullopt;
  std::unique_lock lock(ch_->mu);
  ch_->cv.wait(lock, [&] { return !ch_->queue.empty() || ch_->closed; });
  if (ch_->queue.empty()) return std::nullopt;
  SidecarEvent ev = std::move(ch_->queue.front());
  ch_->queue.pop_front();
  return ev;
}

Pid SidecarChild::pid() const { return ch_ ? ch_->pid : 0; }

Failure SidecarChild::kill() {
  if (!ch_) return std::string("sidecar handle already given up");
  auto ch = std::move(ch_);
  Failure result;
  {
    std::lock_guard lock(ch->mu);
    posix::group_stopping(ch->pid);
    // An ended child needs no signal; it is reaped once the handle is given up.
    if (!ch->ended && ::kill(static_cast<pid_t>(ch->pid), SIGKILL) != 0) {
      result = "kill " + std::to_string(ch->pid) + ": " + posix::errno_text(errno);
    }
    // Given up, the child is reaped soon; its group is forgotten now, so
    // that the launcher's end does not wait for that reap.
    posix::keeper_forget(ch->pid);
    ch->released = true;
  }
  ch->cv.notify_all();
  return result;
}

SidecarChild::~SidecarChild() {
  if (!ch_) return;
  {
    std::lock_guard lock(ch_->mu);
    ch_->released = true;
  }
  ch_->cv.notify_all();
}

Result<Command> sidecar_command(const std::string& name) {
  auto dir = seam<SidecarLookup>()->folder();
  if (!dir.ok()) return error("cannot find the launcher's own folder: " + dir.error());
  Command cmd;
  cmd.program = *dir == "/" ? "/" + name : *dir + "/" + name;
  return cmd;
}

Result<SpawnedSidecar> spawn_sidecar(Command cmd) {
  cmd.in = Stdio::Pipe;
  cmd.out = Stdio::Pipe;
  cmd.err = Stdio::Pipe;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return error("cannot start " + cmd.program + ": pipe: " + posix::errno_text(errno));
  auto started = posix::start_child(cmd);
  if (!started.ok()) {
    ::close(wake[0]);
    ::close(wake[1]);
    return error(started.error());
  }
  posix::Child c = *started;
  auto ch = std::make_shared<SidecarChannel>();
  ch->pid = c.pid;
  ch->in = c.in;
  try {
    std::thread(watch_child, ch, c.out, c.err, wake[0], wake[1]).detach();
  } catch (const std::system_error& e) {
    ::kill(static_cast<pid_t>(c.pid), SIGKILL);
    (void)posix::wait_pid(c.pid);
    ch->released = true;
    posix::close_fd(c.out);
    posix::close_fd(c.err);
    posix::close_fd(ch->in);
    ::close(wake[0]);
    ::close(wake[1]);
    return error(std::string("cannot watch the sidecar: ") + e.what());
  }
  return SpawnedSidecar{SidecarEvents(ch), SidecarChild(ch)};
}

}  // namespace platform
