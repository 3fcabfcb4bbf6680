/*
 * Reads the process list, a process's stat line and the TCP socket tables from /proc, for the
 * process-tree and listener code.
 */
#include "platform/posix/proc_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace platform::posix {

bool for_each_pid(const std::function<void(Pid)>& fn) {
  DIR* d = ::opendir("/proc");
  if (!d) return false;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    unsigned long v = std::strtoul(e->d_name, &end, 10);
    // Skips names that are not entirely digits, such as "self", as well as 0 and values beyond 32
    // bits.
    if (end == e->d_name || *end != '\0' || v == 0 || v > 0xFFFFFFFFul) continue;
    fn(static_cast<Pid>(v));
  }
  ::closedir(d);
  return true;
}

std::optional<ProcStat> read_stat(Pid pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n;
  do {
    // At most 1023 bytes are read, which leaves room for the terminator written below.
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  // The command name may hold blanks and parentheses: fields resume after
  // the last ')'.
  std::string text(buf, static_cast<size_t>(n));
  auto close = text.rfind(')');
  // The state character and the ppid must follow ")": in "1 (sh) S 1 1", ')' sits at 5, the state
  // at 7 and the ppid from 9.
  if (close == std::string::npos || close + 4 > text.size()) return std::nullopt;
  ProcStat st;
  if (auto open = text.find('('); open != std::string::npos && open < close) st.name = text.substr(open + 1, close - open - 1);
  st.state = text[close + 2];
  char* end = nullptr;
  st.ppid = static_cast<Pid>(std::strtoul(text.c_str() + close + 4, &end, 10));
  // strtoul skips the blank, so pgrp is read from where the ppid ended.
  st.pgrp = static_cast<Pid>(std::strtoul(end, nullptr, 10));
  return st;
}

bool for_each_tcp_socket(const std::function<void(std::uint16_t, std::string_view, unsigned long)>& fn) {
  bool read = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    if (!in) continue;
    read = true;
    std::string line;
    std::getline(in, line);  // column header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // Lines with fewer than ten fields are skipped.
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
        continue;
      }
      auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      // The local address is hex addr:port, so "0100007F:1F90" gives port 0x1F90, which is 8080.
      unsigned long port = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
      if (port > 0xFFFF) continue;
      fn(static_cast<std::uint16_t>(port), state, std::strtoul(inode.c_str(), nullptr, 10));
    }
  }
  // True when either table opened, even if it listed no sockets.
  return read;
}

}  // namespace platform::posix
