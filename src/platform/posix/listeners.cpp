/*
 * Finds the processes holding a listening TCP socket on `port`. It first gathers the inodes of
 * listening entries from the kernel's TCP tables. It then walks every process's descriptor links,
 * looking for a "socket:[inode]" target that names one of them. The std::set gives the owners back
 * sorted and without repeats.
 */
#include "platform/listeners.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/posix/proc_table.h"

namespace platform {
Result<std::vector<Pid>> listeners_on_port(std::uint16_t port) {
  std::set<unsigned long> inodes;
  bool read = posix::for_each_tcp_socket([&](std::uint16_t local, std::string_view state, unsigned long ino) {
    if (local == port && state == posix::kTcpListen && ino != 0) inodes.insert(ino);
  });
  if (!read) return error("cannot read /proc/net/tcp or /proc/net/tcp6");
  std::set<Pid> owners;
  if (!inodes.empty()) {
    posix::for_each_pid([&](Pid pid) {
      const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
      DIR* d = ::opendir(dir.c_str());
      if (!d) return;
      char target[64];
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string link = dir + "/" + e->d_name;
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        // readlink leaves the text unterminated and stops at 63 bytes; a result of 8 bytes or
        // fewer cannot hold "socket:[" plus a digit.
        if (n <= 8) continue;
        target[n] = '\0';
        std::string_view t(target, static_cast<size_t>(n));
        if (t.substr(0, 8) != "socket:[") continue;
        unsigned long ino = std::strtoul(target + 8, nullptr, 10);
        if (inodes.count(ino)) {
          owners.insert(pid);
          // One matching descriptor is enough to count this process.
          break;
        }
      }
      ::closedir(d);
    });
  }
  return std::vector<Pid>(owners.begin(), owners.end());
}

}  // namespace platform
