#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "host/gtk/host_gtk.h"

namespace host {

platform::Result<int> lock_storage(const std::string& dir) {
  // A data folder that cannot be written must not keep the launcher from
  // starting: the caller then keeps the page's storage in memory.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return -1;
  const std::string path = dir + "/lock";
  // Close-on-exec: a child that kept the descriptor would keep the lock after
  // this launcher is gone.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK)
      return platform::error("otro lanzador ya tiene abierta la carpeta de datos " + dir);
    return -1;
  }
  return fd;
}

}  // namespace host
