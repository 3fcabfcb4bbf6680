#include "shell/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "shell/data_dir.h"

namespace shell {

void append_log(std::string_view text) {
  const std::string logs = join_path(data_dir(), "logs");
  const std::string path = join_path(logs, "ollama.log");
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {
    // The folders are made on demand: on the first line, or after someone
    // removed them. Not before every line: a pull logs thousands a second.
    std::error_code ec;
    std::filesystem::create_directories(logs, ec);
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  if (fd < 0) return;
  // Text and line feed in one append, so entries of two threads never mix.
  std::string entry;
  entry.reserve(text.size() + 1);
  entry.append(text);
  entry += '\n';
  const char* p = entry.data();
  size_t left = entry.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace shell
