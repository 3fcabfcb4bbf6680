#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

// A read error that repeats this often in a row is not going to pass.
constexpr int kListingRetries = 8;

std::string errno_text(int err) { return std::strerror(err); }

// Where replace_folder keeps what `to` held between its two renames.
std::string set_aside(const std::string& to) { return to + ".old"; }

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace

bool list_folder(const std::string& folder, const std::function<bool(const std::string& name)>& on_entry) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  int failures = 0;
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      // readdir gives nothing both at the end and on a failed read; only the
      // latter sets errno, and the next read goes on from the same place.
      if (errno == 0 || ++failures > kListingRetries) break;
      continue;
    }
    failures = 0;
    const std::string name = e->d_name;
    if (name != "." && name != ".." && !on_entry(name)) break;
  }
  ::closedir(dir);
  return true;
}

Failure replace_folder(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(to.c_str(), &st) != 0 && errno == ENOENT) {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno_text(errno);
    return std::nullopt;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return std::nullopt;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno_text(errno);
  // A file system without the exchange: `to` is missing between the two
  // renames, never half of one and half of the other.
  const std::string old = set_aside(to);
  // One left by a replacement that was cut short would refuse the rename.
  remove_tree(old);
  if (::rename(to.c_str(), old.c_str()) != 0) return errno_text(errno);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    (void)::rename(old.c_str(), to.c_str());
    return errno_text(err);
  }
  (void)::rename(old.c_str(), from.c_str());
  return std::nullopt;
}

FolderRepair repair_replaced_folder(const std::string& to) {
  FolderRepair done;
  const std::string old = set_aside(to);
  if (!exists(old)) return done;
  if (!exists(to)) {
    // Never removed: it is the only copy of what `to` held.
    if (::rename(old.c_str(), to.c_str()) == 0) done.put_back = old;
    return done;
  }
  remove_tree(old);
  if (!exists(old)) done.removed = old;
  return done;
}

}  // namespace platform
