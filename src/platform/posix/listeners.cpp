#include "platform/listeners.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/posix/proc_table.h"

namespace platform {
namespace {

constexpr const char* kListenState = "0A";

// Inodes of the listening sockets on `port` in one /proc/net/tcp* table;
// false when the table cannot be read.
bool listening_inodes(const char* table, std::uint16_t port, std::set<unsigned long>& inodes) {
  std::ifstream in(table);
  if (!in) return false;
  std::string line;
  std::getline(in, line);  // column header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    if (state != kListenState) continue;
    auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    unsigned long ino = std::strtoul(inode.c_str(), nullptr, 10);
    if (ino != 0) inodes.insert(ino);
  }
  return true;
}

}  // namespace

Result<std::vector<Pid>> listeners_on_port(std::uint16_t port) {
  std::set<unsigned long> inodes;
  bool v4 = listening_inodes("/proc/net/tcp", port, inodes);
  bool v6 = listening_inodes("/proc/net/tcp6", port, inodes);
  if (!v4 && !v6) return error("cannot read /proc/net/tcp or /proc/net/tcp6");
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
        if (n <= 8) continue;
        target[n] = '\0';
        std::string_view t(target, static_cast<size_t>(n));
        if (t.substr(0, 8) != "socket:[") continue;
        unsigned long ino = std::strtoul(target + 8, nullptr, 10);
        if (inodes.count(ino)) {
          owners.insert(pid);
          break;
        }
      }
      ::closedir(d);
    });
  }
  return std::vector<Pid>(owners.begin(), owners.end());
}

}  // namespace platform
