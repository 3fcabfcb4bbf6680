// The engine search over a folder whose listing fails once, as on a network
// or FUSE file system that has a bad moment. Root reads every folder, so the
// fault comes from a stand-in for the file system: this program's readdir,
// which fails the first read of one chosen folder.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "engine/discovery.h"
#include "engine_test_support.h"
#include "fakes/test_app.h"

namespace {

std::string faulty_folder;
int faults_left = 0;

bool is_faulty(DIR* dir) {
  if (faults_left == 0 || faulty_folder.empty()) return false;
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(::dirfd(dir));
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
  return n > 0 && std::string(path, static_cast<size_t>(n)) == faulty_folder;
}

// The real readdir (or readdir64) `name`, unless the read is the fault.
template <typename Entry>
Entry* read_entry(DIR* dir, const char* name) {
  if (is_faulty(dir)) {
    --faults_left;
    errno = EIO;
    return nullptr;
  }
  static auto next = reinterpret_cast<Entry* (*)(DIR*)>(::dlsym(RTLD_NEXT, name));
  return next(dir);
}

}  // namespace

extern "C" {
struct dirent* readdir(DIR* dir) { return read_entry<struct dirent>(dir, "readdir"); }
struct dirent64* readdir64(DIR* dir) { return read_entry<struct dirent64>(dir, "readdir64"); }
}

namespace {

TEST(FindOllamaExeRecursive, AFailedReadOfAListingDoesNotHideTheEngine) {
  fake::TempDir tmp;
  const std::string runtime = tmp.path + "/runtime";
  test::write_text(runtime + "/pkg/ollama", "x");
  test::write_text(runtime + "/notes.txt", "x");
  faulty_folder = runtime;
  faults_left = 1;
  EXPECT_EQ(engine::find_ollama_exe_recursive(runtime, 5), runtime + "/pkg/ollama");
  EXPECT_EQ(faults_left, 0) << "the listing was not read through the stand-in";

  // A listing that keeps failing ends, with nothing found in it.
  faults_left = 1000;
  EXPECT_EQ(engine::find_ollama_exe_recursive(runtime, 5), std::nullopt);
  faults_left = 0;
}

}  // namespace
