#pragma once
// Small readings of /proc for the process tests.
#include <dirent.h>

#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace test_proc {

using TempDir = testsupport::TempDir;

inline size_t open_fds() {
  size_t n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n - 1;  // the folder's own descriptor
}

// Field `index` (1-based, as in proc(5)) of /proc/PID/stat; -1 when unreadable.
inline long stat_field(long pid, int index) {
  std::string text;
  try {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return -1;  // reaped between the open and the read
  }
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= index; ++i) {
    if (!(rest >> field)) return -1;
  }
  if (index == 3) return field.empty() ? -1 : field[0];
  try {
    return std::stol(field);
  } catch (...) {
    return -1;
  }
}

inline long process_group(long pid) { return stat_field(pid, 5); }

// Alive: present and not a zombie.
inline bool alive(long pid) {
  long state = stat_field(pid, 3);
  return state != -1 && state != 'Z' && state != 'X';
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// The pid a child wrote to `path`, once it is there; 0 when it never is.
inline long read_pid(const std::string& path) {
  long pid = 0;
  eventually([&] {
    std::ifstream(path) >> pid;
    return pid > 0;
  });
  return pid;
}

}  // namespace test_proc
