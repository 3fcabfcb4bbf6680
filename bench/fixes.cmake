# The fixes this bench proposes, measured before they are made: each is a
# text replacement in a copy of one launcher source, written into the build
# folder and compiled into a bench-only program. The patched object is linked
# into the program itself, ahead of the module's static library, so the
# library's own object for that file is never pulled in. When a source no
# longer holds the text (the fix was made, or the code moved on) the program
# is not built and bench/run leaves its rows out.
#
# Sets FIX_LAUNCHER_SOURCES (shutdown fix) and FIX_PULL1_SOURCES,
# FIX_PULL2_SOURCES (pull fixes), each empty when its fix cannot be applied.

# Replaces FROM by TO in the file IN and writes the result to OUT; sets
# bench_patch_ok to FALSE in the caller when FROM is not there.
function(bench_patch in out from to)
  file(READ ${in} text)
  string(FIND "${text}" "${from}" at)
  if(at EQUAL -1)
    message(STATUS "bench: ${in} no longer holds the text a proposed fix replaces; that variant is not built")
    set(bench_patch_ok FALSE PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
  file(WRITE ${out} "${text}")
endfunction()

set(fix_dir ${CMAKE_CURRENT_BINARY_DIR}/fixes)
set(src ${CMAKE_SOURCE_DIR}/src)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${src}/platform/posix/ports.cpp ${src}/shell/status.cpp ${src}/shell/log.cpp)

# Shutdown: the port check keeps its contract ("true once only closed
# connections of an earlier server linger on it"). A plain bind fails while
# the stopped server's connections linger in TIME_WAIT, up to a minute after
# it was killed, so every stop waited out its five checks. When the bind
# fails with EADDRINUSE, the port now counts as taken only while a socket
# listens on it (/proc/net/tcp and tcp6).
set(bench_patch_ok TRUE)
bench_patch(${src}/platform/posix/ports.cpp ${fix_dir}/ports.cpp
[==[#include <string>
]==]
[==[#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
]==])
if(bench_patch_ok)
  bench_patch(${fix_dir}/ports.cpp ${fix_dir}/ports.cpp
[==[bool can_bind_loopback(std::uint16_t port) {
  int fd = listen_on(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}]==]
[==[namespace {

// Whether a socket in the listening state has local port `port` in
// /proc/net/tcp or tcp6; true when neither table can be read.
bool someone_listens(std::uint16_t port) {
  bool read = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    if (!in) continue;
    read = true;
    std::string line;
    std::getline(in, line);  // column header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (!(fields >> slot >> local >> remote >> state) || state != "0A") continue;
      const auto colon = local.rfind(':');
      if (colon != std::string::npos && std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) return true;
    }
  }
  return !read;
}

}  // namespace

bool can_bind_loopback(std::uint16_t port) {
  int fd = listen_on(port);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno != EADDRINUSE) return false;
  // Connections of a server that stopped linger in TIME_WAIT for up to a
  // minute and make a plain bind fail; only a listening socket keeps the
  // port taken.
  return !someone_listens(port);
}]==])
endif()
set(FIX_LAUNCHER_SOURCES "")
if(bench_patch_ok)
  set(FIX_LAUNCHER_SOURCES ${fix_dir}/ports.cpp)
endif()

# Pull, first fix: a status update that leaves the record as it was
# publishes nothing (no status file, no page event). Most lines of a pull
# repeat the message and percent of the line before.
set(bench_patch_ok TRUE)
bench_patch(${src}/shell/status.cpp ${fix_dir}/status.cpp
[==[bool write_all(int fd, const std::string& text) {]==]
[==[bool same_status(const AppStatus& a, const AppStatus& b) {
  return a.phase == b.phase && a.message == b.message && a.percent == b.percent && a.backendUrl == b.backendUrl &&
         a.canContinue == b.canContinue && a.ollamaDone == b.ollamaDone && a.backendError == b.backendError;
}

bool write_all(int fd, const std::string& text) {]==])
if(bench_patch_ok)
  bench_patch(${fix_dir}/status.cpp ${fix_dir}/status.cpp
[==[    std::lock_guard lock(st.status.mu);
    change(st.status.value.status);
    seq = ++st.status.value.seq;]==]
[==[    std::lock_guard lock(st.status.mu);
    const AppStatus before = st.status.value.status;
    change(st.status.value.status);
    // A change that leaves the record as it was is no change to publish.
    if (same_status(before, st.status.value.status)) return;
    seq = ++st.status.value.seq;]==])
endif()
set(FIX_PULL1_SOURCES "")
if(bench_patch_ok)
  set(FIX_PULL1_SOURCES ${fix_dir}/status.cpp)
endif()

# Pull, second fix on top of the first: the log writer makes the log folder
# only when the file cannot be opened for want of it, instead of before every
# line.
set(bench_patch_ok TRUE)
bench_patch(${src}/shell/log.cpp ${fix_dir}/log.cpp
[==[  std::error_code ec;
  std::filesystem::create_directories(logs, ec);
  const std::string path = join_path(logs, "ollama.log");
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;]==]
[==[  const std::string path = join_path(logs, "ollama.log");
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {
    // Made on demand: the first time, or after someone removed it.
    std::error_code ec;
    std::filesystem::create_directories(logs, ec);
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  if (fd < 0) return;]==])
set(FIX_PULL2_SOURCES "")
if(bench_patch_ok AND FIX_PULL1_SOURCES)
  set(FIX_PULL2_SOURCES ${FIX_PULL1_SOURCES} ${fix_dir}/log.cpp)
endif()
