/*
 * Builds snapshots of every process from /proc (parent, state, name) and works out a process's
 * tree from one snapshot, while gone, status_kb, pss_kb and cpu_ns read a single process's files.
 * someone_listens reads the kernel's TCP tables, and can_bind_loopback tries a real bind on the
 * port. stop_tree finds leftover orphans among this process's own children, which only works once
 * become_subreaper has been called.
 */
#include "proc_tree.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {
namespace {

// The name sits in parentheses and may itself hold spaces or ')', so the last ')' ends it; state
// and ppid are the two fields after ") ", e.g. "42 (a b) S 7 ..." gives comm "a b", state 'S',
// ppid 7.
bool read_stat(pid_t pid, ProcInfo& out) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return false;
  auto open = line.find('(');
  auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) return false;
  out.comm = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  rest >> out.state >> out.ppid;
  return true;
}

}  // namespace

std::map<pid_t, ProcInfo> process_table() {
  std::map<pid_t, ProcInfo> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    // Entries such as "self" parse to 0 and are skipped; a process that ends before its stat is
    // read is simply left out.
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    ProcInfo info;
    if (read_stat(pid, info)) out[pid] = info;
  }
  closedir(d);
  return out;
}

// Passes over the table repeat until one adds nothing, so a child that sorts before its parent by
// pid is picked up on a later pass; a root missing from the table yields an empty set.
std::set<pid_t> tree(pid_t root, const std::map<pid_t, ProcInfo>& table) {
  std::set<pid_t> out;
  if (!table.count(root)) return out;
  out.insert(root);
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [pid, info] : table) {
      if (out.count(info.ppid) && !out.count(pid)) {
        out.insert(pid);
        grew = true;
      }
    }
  }
  return out;
}

std::set<pid_t> tree(pid_t root) { return tree(root, process_table()); }

bool gone(pid_t pid) {
  ProcInfo info;
  if (!read_stat(pid, info)) return true;
  // A missing stat file counts as gone, as do the zombie 'Z' and dead 'X' states.
  return info.state == 'Z' || info.state == 'X';
}

long status_kb(pid_t pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    // The prefix test matches the key at column 0, and atol skips the padding and stops at " kB";
    // a missing key or file gives 0.
    if (line.rfind(key, 0) == 0) return atol(line.c_str() + strlen(key));
  }
  return 0;
}

long pss_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("Pss:", 0) == 0) return atol(line.c_str() + 4);
  }
  return 0;
}

long long cpu_ns(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  long long sum = 0;
  bool any = false;
  // The first schedstat field is each thread's run time in ns, summed over /proc/PID/task.
  if (DIR* d = opendir((base + "/task").c_str())) {
    while (dirent* e = readdir(d)) {
      if (atoi(e->d_name) <= 0) continue;
      std::ifstream f(base + "/task/" + e->d_name + "/schedstat");
      long long ns = 0;
      if (f >> ns) {
        sum += ns;
        any = true;
      }
    }
    closedir(d);
  }
  if (any) return sum;
  std::ifstream f(base + "/stat");
  std::string line;
  if (!std::getline(f, line)) return 0;
  auto close = line.rfind(')');
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Counting starts at 3 because state follows ')', so 14 and 15 are utime and stime in clock
  // ticks; e.g. 250 ticks at 100 Hz give 2.5e9 ns.
  for (int i = 3; i <= 15; ++i) {
    rest >> field;
    if (i == 14) utime = atoll(field.c_str());
    if (i == 15) stime = atoll(field.c_str());
  }
  return (utime + stime) * 1000000000LL / sysconf(_SC_CLK_TCK);
}

void become_subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

void stop_tree(pid_t root, int grace_ms) {
  auto pids = tree(root);
  // Only the root is asked to stop; the rest of the tree is killed below.
  if (!gone(root)) kill(root, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int st;
    if (waitpid(root, &st, WNOHANG) == root || gone(root)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Whatever is left of the tree, and every orphan that came back to us.
  const pid_t self = getpid();
  // Each pass, about 5 ms apart and at most 400, kills what remains of the first tree and every
  // live child of this process with its descendants, reaps all children, and returns once a
  // snapshot shows no child left.
  for (int pass = 0; pass < 400; ++pass) {
    auto table = process_table();
    for (pid_t p : pids)
      if (table.count(p) && table[p].state != 'Z') kill(p, SIGKILL);
    bool children = false;
    for (const auto& [pid, info] : table) {
      if (info.ppid != self) continue;
      children = true;
      if (info.state != 'Z') kill(pid, SIGKILL);
      for (pid_t p : tree(pid, table)) kill(p, SIGKILL);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (!children) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool someone_listens(int port) {
  bool read_any = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    if (!in) continue;
    read_any = true;
    std::string line;
    std::getline(in, line);  // column header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      // "0A" is the listen state; the local field is hex address:port, so a suffix ":2CAA" means
      // port 11434.
      if (!(fields >> slot >> local >> remote >> state) || state != "0A") continue;
      auto colon = local.rfind(':');
      if (colon != std::string::npos && std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) return true;
    }
  }
  // With neither table readable, the port is reported as held.
  return !read_any;
}

bool can_bind_loopback(int port, bool reuse) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int yes = 1;
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port counts as free only if both bind and listen succeed; the socket is closed either way.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

}  // namespace bench
