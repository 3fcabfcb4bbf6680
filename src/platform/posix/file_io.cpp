/*
 * Wraps POSIX descriptors. Each owner keeps its fd in handle_, -1 when empty, and closes it when
 * dropped or move-assigned over. Every open uses O_CLOEXEC, so children started later do not
 * inherit these files. write_file and replace_file build on OutputFile; append_to_file uses the
 * same open and write_all helpers directly on a bare descriptor.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

int open_for_writing(const std::string& path, OutputFile::Mode mode) {
  // The two modes differ only in this flag. Both create a missing file with 0644, which the umask
  // may narrow.
  const int how = mode == OutputFile::Mode::Append ? O_APPEND : O_TRUNC;
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | how, 0644);
}

// A write may take only part of the buffer, or be cut short by a signal.
Failure write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    // n counts only what this call took: 10 bytes written of 100 leave 90 for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

}  // namespace

Result<InputFile> InputFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error(errno_text(errno));
  return InputFile(fd);
}

InputFile& InputFile::operator=(InputFile&& o) noexcept {
  if (this != &o) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = o.handle_;
    o.handle_ = -1;
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<std::size_t> InputFile::read(char* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    // 0 is returned as it is and means end of file.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return error(errno_text(errno));
  }
}

Result<OutputFile> OutputFile::open(const std::string& path, Mode mode) {
  const int fd = open_for_writing(path, mode);
  if (fd < 0) return error(errno_text(errno));
  return OutputFile(fd);
}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    (void)close();
    handle_ = o.handle_;
    o.handle_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() { (void)close(); }

Failure OutputFile::write(std::string_view bytes) { return write_all(static_cast<int>(handle_), bytes); }

Failure OutputFile::close() {
  if (handle_ < 0) return std::nullopt;
  const int fd = static_cast<int>(handle_);
  // Cleared before ::close, so the owner is empty even when close fails, and a second close()
  // returns at once.
  handle_ = -1;
  if (::close(fd) != 0) return errno_text(errno);
  return std::nullopt;
}

Failure write_file(const std::string& path, std::string_view bytes) {
  auto file = OutputFile::open(path, OutputFile::Mode::Truncate);
  if (!file) return file.error();
  const Failure written = file->write(bytes);
  const Failure closed = file->close();
  // The write's error wins; a close error is reported only when every write succeeded.
  return written ? written : closed;
}

Failure replace_file(const std::string& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  // The pid and a per-process counter make each temporary name distinct across threads and
  // processes, e.g. "cfg.json.tmp-4242-0".
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  auto file = OutputFile::open(tmp, OutputFile::Mode::Truncate);
  if (!file) return file.error();
  Failure failure = file->write(bytes);
  const Failure closed = file->close();
  if (!failure) failure = closed;
  // The temporary sits beside `path`, so the rename stays within one file system, where it
  // replaces the file in one step.
  if (!failure && ::rename(tmp.c_str(), path.c_str()) != 0) failure = errno_text(errno);
  if (failure) ::unlink(tmp.c_str());
  return failure;
}

Appended append_to_file(const std::string& path, std::string_view bytes) {
  const int fd = open_for_writing(path, OutputFile::Mode::Append);
  // With O_CREAT, ENOENT means a folder on the path is missing.
  if (fd < 0) return errno == ENOENT ? Appended::NoFolder : Appended::No;
  const bool written = !write_all(fd, bytes);
  // close's result counts too, since a failed write may show only there.
  return ::close(fd) == 0 && written ? Appended::Yes : Appended::No;
}

}  // namespace platform
