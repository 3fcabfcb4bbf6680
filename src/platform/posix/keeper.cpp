#include "platform/keeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/posix/spawn_child.h"
#include "platform/report.h"

namespace platform {
namespace {

// SIGTERM to SIGKILL, for what the launcher left running.
constexpr long kGraceMs = 1000;
constexpr long kPollMs = 10;
// Far more groups than the launcher ever runs at once (the backend, the
// engine, one tool run).
constexpr int kMaxGroups = 256;
constexpr std::size_t kMaxPath = 4096;
// The kernel's own default ceiling on any process's descriptors (fs.nr_open),
// which no hard limit passes unless an administrator raised it; a million
// closes take the keeper a fraction of a second, and only where neither
// close_range nor /proc is there.
constexpr long kMaxDescriptors = 1L << 20;

enum Kind : std::uint32_t { kRegister = 1, kForget = 2, kLogPath = 3, kCheck = 4 };
struct Header {
  std::uint32_t kind;
  std::int32_t group;
};

// The launcher's end of the connection; never closed, so the number cannot
// pass to another file while a thread sends on it.
std::atomic<int> connection{-1};
std::atomic<pid_t> keeper_pid{0};
std::string start_failure;

std::atomic<bool> loss_reported{false};

// The launcher's sends and end_keeper's close of its side, one at a time: a
// send after that close fails as a lost keeper's would, and must not be told
// as one.
std::mutex send_mu;
std::atomic<bool> ended{false};

// From the launcher only, never from a child before its exec: it allocates.
void keeper_lost(int err) {
  if (loss_reported.exchange(true)) return;
  report("WARN: sin guardian de procesos; si el lanzador termina de golpe, lo que inicio puede seguir en marcha: send: " +
         posix::errno_text(err));
}

// The errno of a failed send, 0 when it went. A keeper that is gone must not
// end the launcher with SIGPIPE.
int send_message(int fd, const void* message, std::size_t size) {
  while (::send(fd, message, size, MSG_NOSIGNAL) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int send_header(int fd, Kind kind, pid_t group) {
  if (fd < 0) return 0;
  const Header h{kind, static_cast<std::int32_t>(group)};
  return send_message(fd, &h, sizeof h);
}

// A send of the launcher's own; none once the keeper was ended.
void send_from_launcher(const void* message, std::size_t size) {
  int err = 0;
  {
    std::lock_guard lock(send_mu);
    const int fd = connection.load();
    if (fd < 0 || ended.load()) return;
    err = send_message(fd, message, size);
  }
  if (err) keeper_lost(err);
}

void send_header_from_launcher(Kind kind, pid_t group) {
  const Header h{kind, static_cast<std::int32_t>(group)};
  send_from_launcher(&h, sizeof h);
}

// ---- The keeper itself. It was forked from a process in which a library
// may already run a thread, so it keeps to async-signal-safe calls: no
// allocation, no stdio, no locks.

struct Keeper {
  int fd = -1;
  pid_t launcher_group = 0;
  pid_t session = 0;
  pid_t groups[kMaxGroups] = {};
  int count = 0;
  char log_path[kMaxPath + 1] = {};
};

bool is_protected(const Keeper& k, pid_t group) {
  return group <= 1 || group == k.launcher_group || group == ::getpgrp();
}

void add_group(Keeper& k, pid_t group) {
  if (is_protected(k, group)) return;
  for (int i = 0; i < k.count; ++i)
    if (k.groups[i] == group) return;
  if (k.count < kMaxGroups) k.groups[k.count++] = group;
}

void forget_group(Keeper& k, pid_t group) {
  for (int i = 0; i < k.count; ++i) {
    if (k.groups[i] == group) {
      k.groups[i] = k.groups[--k.count];
      return;
    }
  }
}

bool parse_long(const char*& p, long& out) {
  while (*p == ' ') ++p;
  bool neg = *p == '-';
  if (neg) ++p;
  if (*p < '0' || *p > '9') return false;
  long v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  out = neg ? -v : v;
  return true;
}

// Calls `fn` with the name of every entry of the open folder `dir`; true
// when `fn` said it changed the folder.
template <typename Fn>
bool for_each_entry(int dir, Fn fn) {
  alignas(8) char entries[4096];
  bool changed = false;
  while (true) {
    const long n = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (n <= 0) return changed;
    for (long off = 0; off < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(entries + off);
      off += e->d_reclen;
      changed = fn(e->d_name) || changed;
    }
  }
}

// Marks in `live` which of the registered groups still have a member that is
// not a zombie. A group's members all belong to one session: one that is not
// the launcher's cannot be the group that was registered.
void find_live(const Keeper& k, bool live[]) {
  for (int i = 0; i < k.count; ++i) live[i] = false;
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  for_each_entry(dir, [&](const char* name) {
    if (*name < '1' || *name > '9') return false;
    char path[64] = "/proc/";
    std::size_t len = 6;
    for (const char* c = name; *c && len < sizeof path - 6; ++c) path[len++] = *c;
    std::memcpy(path + len, "/stat", 6);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char stat[1024];
    const ssize_t got = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (got <= 0) return false;
    stat[got] = '\0';
    // pid (comm) state ppid pgrp session ...; comm may hold anything.
    const char* p = std::strrchr(stat, ')');
    if (!p || p[1] != ' ') return false;
    p += 2;
    const char state = *p++;
    long ppid = 0, pgrp = 0, sid = 0;
    if (!parse_long(p, ppid) || !parse_long(p, pgrp) || !parse_long(p, sid)) return false;
    if (state == 'Z' || state == 'X' || sid != k.session) return false;
    for (int i = 0; i < k.count; ++i)
      if (k.groups[i] == pgrp) live[i] = true;
    return false;
  });
  ::close(dir);
}

long now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

char* append(char* out, const char* end, const char* text) {
  while (*text && out < end) *out++ = *text++;
  return out;
}

char* append_number(char* out, const char* end, long v) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0 && out < end) *out++ = digits[--n];
  return out;
}

void log_line(const Keeper& k, pid_t group, bool killed) {
  if (!k.log_path[0]) return;
  char line[256];
  char* end = line + sizeof line;
  char* p = append(line, end, "process_keeper: grupo ");
  p = append_number(p, end, group);
  p = append(p, end,
             killed ? " seguia en marcha al terminar el lanzador; terminado con SIGKILL tras 1 s\n"
                    : " seguia en marcha al terminar el lanzador; terminado con SIGTERM\n");
  int fd = ::open(k.log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {
    // The logs folder, made on demand as the launcher makes it.
    char folder[kMaxPath + 1];
    std::memcpy(folder, k.log_path, sizeof folder);
    if (char* slash = std::strrchr(folder, '/'); slash && slash != folder) {
      *slash = '\0';
      ::mkdir(folder, 0755);
      fd = ::open(k.log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
  }
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line, static_cast<std::size_t>(p - line));
  (void)ignored;
  ::close(fd);
}

// What the launcher left: every registered group with a live member gets
// SIGTERM, then SIGKILL if one still lives after the grace.
void end_left_groups(Keeper& k) {
  if (k.count == 0) return;  // the orderly end: nothing to look for
  bool live[kMaxGroups];
  bool signalled[kMaxGroups] = {};
  bool killed[kMaxGroups] = {};
  find_live(k, live);
  bool any = false;
  for (int i = 0; i < k.count; ++i) {
    if (!live[i]) continue;
    signalled[i] = ::kill(-k.groups[i], SIGTERM) == 0;
    any = any || signalled[i];
  }
  if (any) {
    const long deadline = now_ms() + kGraceMs;
    while (true) {
      sleep_ms(kPollMs);
      find_live(k, live);
      bool left = false;
      for (int i = 0; i < k.count; ++i) left = left || (signalled[i] && live[i]);
      if (!left) break;
      if (now_ms() >= deadline) {
        for (int i = 0; i < k.count; ++i) {
          if (signalled[i] && live[i]) killed[i] = ::kill(-k.groups[i], SIGKILL) == 0;
        }
        break;
      }
    }
  }
  for (int i = 0; i < k.count; ++i)
    if (signalled[i]) log_line(k, k.groups[i], killed[i]);
}

// Closes what /proc/self/fd lists but `keep`; false when it cannot be read.
bool close_listed(int keep) {
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  // Closing moves the listing under the reader: read it again until a pass
  // finds nothing to close.
  bool closed = true;
  while (closed && ::lseek(dir, 0, SEEK_SET) == 0) {
    closed = for_each_entry(dir, [&](const char* name) {
      long number = 0;
      if (!parse_long(name, number) || *name != '\0' || number == keep || number == dir) return false;
      ::close(static_cast<int>(number));
      return true;
    });
  }
  ::close(dir);
  return true;
}

// Every descriptor but `keep`. close_range alone is not enough: kernels
// before 5.9, and seccomp profiles written before it, refuse it, and a
// keeper that kept the launcher's streams would hold them for ever.
void close_all_but(int keep) {
  const bool low = keep == 0 || ::close_range(0, static_cast<unsigned>(keep - 1), 0) == 0;
  if (low && ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0) return;
  if (close_listed(keep)) return;
  // Up to the hard limit: the launcher may have opened a descriptor before
  // it lowered its soft limit, or been handed one above it.
  rlimit limit{};
  long last = kMaxDescriptors;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY &&
      limit.rlim_max < static_cast<rlim_t>(last))
    last = static_cast<long>(limit.rlim_max);
  for (long n = 0; n < last; ++n)
    if (n != keep) ::close(static_cast<int>(n));
}

[[noreturn]] void keeper_main(int fd, int launcher_end, pid_t launcher_group) {
  Keeper k;
  k.fd = fd;
  k.launcher_group = launcher_group;
  k.session = ::getsid(0);
  // The launcher's end first and by name: while the keeper holds it, the
  // connection never reaches its end and the keeper never acts.
  ::close(launcher_end);
  // Nothing else of the launcher either: no standard streams, no other file.
  close_all_but(fd);
  ::shutdown(fd, SHUT_WR);
  // A terminal's ctrl-c and the launcher's own group stay apart from it.
  ::setpgid(0, 0);
  ::prctl(PR_SET_NAME, "tessaryn-keeper", 0, 0, 0);

  alignas(Header) char buf[sizeof(Header) + kMaxPath];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (static_cast<std::size_t>(n) < sizeof(Header)) continue;
    Header h;
    std::memcpy(&h, buf, sizeof h);
    if (h.kind == kRegister) {
      add_group(k, h.group);
    } else if (h.kind == kForget) {
      forget_group(k, h.group);
    } else if (h.kind == kLogPath) {
      const std::size_t len = static_cast<std::size_t>(n) - sizeof(Header);
      std::memcpy(k.log_path, buf + sizeof(Header), len);
      k.log_path[len] = '\0';
    }
  }
  end_left_groups(k);
  ::_exit(0);
}

}  // namespace

Failure start_keeper() {
  if (keeper_pid.load() != 0) return std::nullopt;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    start_failure = "socketpair: " + posix::errno_text(errno);
    return start_failure;
  }
  const pid_t launcher_group = ::getpgrp();
  // _Fork runs no fork handlers of the libraries loaded: the keeper needs
  // none of their state.
  const pid_t pid = ::_Fork();
  if (pid == 0) keeper_main(ends[1], ends[0], launcher_group);
  ::close(ends[1]);
  if (pid < 0) {
    start_failure = "fork: " + posix::errno_text(errno);
    ::close(ends[0]);
    return start_failure;
  }
  connection = ends[0];
  keeper_pid = pid;
  return std::nullopt;
}

Failure keeper_start_failure() {
  if (start_failure.empty()) return std::nullopt;
  return start_failure;
}

void keeper_log_to(const std::string& path) {
  if (path.empty() || path.size() > kMaxPath) return;
  char buf[sizeof(Header) + kMaxPath];
  const Header h{kLogPath, 0};
  std::memcpy(buf, &h, sizeof h);
  std::memcpy(buf + sizeof h, path.data(), path.size());
  send_from_launcher(buf, sizeof h + path.size());
}

void end_keeper() {
  const pid_t pid = keeper_pid.exchange(0);
  if (pid == 0) return;
  {
    // A reap after this point still forgets its group: that send is dropped.
    std::lock_guard lock(send_mu);
    ended = true;
    ::shutdown(connection.load(), SHUT_WR);
  }
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

namespace posix {

int keeper_connection() { return ended.load() ? -1 : connection.load(); }

// In the child: a failure cannot be told from here; keeper_check tells it.
void keeper_register_self(int fd) { (void)send_header(fd, kRegister, ::getpid()); }

void keeper_check() { send_header_from_launcher(kCheck, 0); }

void keeper_forget(Pid group) { send_header_from_launcher(kForget, static_cast<pid_t>(group)); }

}  // namespace posix
}  // namespace platform
