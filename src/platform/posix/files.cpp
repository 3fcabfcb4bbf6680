#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

Status replace_folder(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(to.c_str(), &st) != 0 && errno == ENOENT) {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno_text(errno);
    return std::nullopt;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return std::nullopt;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno_text(errno);
  // A file system without the exchange: `to` is missing between the two
  // renames, never half of one and half of the other.
  const std::string old = to + ".old";
  if (::rename(to.c_str(), old.c_str()) != 0) return errno_text(errno);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    (void)::rename(old.c_str(), to.c_str());
    return errno_text(err);
  }
  (void)::rename(old.c_str(), from.c_str());
  return std::nullopt;
}

}  // namespace platform
