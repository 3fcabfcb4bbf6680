// replace_folder on a file system that cannot exchange two folders (vfat,
// several network file systems), where it falls back on two renames. The
// stand-in for such a file system is this program's renameat2, which
// refuses the exchange as they do.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "unit/platform/proc_helpers.h"

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  if (flags & RENAME_EXCHANGE) {
    errno = EINVAL;
    return -1;
  }
  using Fn = int (*)(int, const char*, int, const char*, unsigned int);
  static const auto next = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "renameat2"));
  return next(olddirfd, oldpath, newdirfd, newpath, flags);
}

namespace {

namespace fs = std::filesystem;

void make_folder(const std::string& path, const std::string& which) {
  fs::create_directories(path + "/lib");
  std::ofstream(path + "/lib/which") << which;
}

std::string which(const std::string& path) {
  std::ifstream in(path + "/lib/which");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A set-aside folder left by a replacement that a crash cut short must not
// make the next one fail.
TEST(ReplaceFolderWithoutExchange, ALeftoverOfAnEarlierReplacementDoesNotStopTheNext) {
  test_proc::TempDir dir;
  const std::string to = dir.path + "/runtime", from = dir.path + "/runtime.staging";
  make_folder(to, "old engine");
  make_folder(from, "new engine");
  make_folder(to + ".old", "engine of an earlier install");
  ASSERT_EQ(platform::replace_folder(from, to), std::nullopt);
  EXPECT_EQ(which(to), "new engine");
  EXPECT_EQ(which(from), "old engine");
  EXPECT_FALSE(fs::exists(to + ".old"));
}

}  // namespace
