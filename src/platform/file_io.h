#pragma once
// Files read and written as bytes. Each open file has one owner, which closes
// it when dropped; error texts are the system's own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// A file open for reading. Move-only.
class InputFile {
 public:
  static Result<InputFile> open(const std::string& path);

  InputFile(InputFile&& o) noexcept : handle_(o.handle_) { o.handle_ = -1; }
  InputFile& operator=(InputFile&& o) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Up to `size` bytes into `buffer`; 0 at the end of the file.
  Result<std::size_t> read(char* buffer, std::size_t size);

 private:
  explicit InputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// A file open for writing, created (rw-r--r--) when missing. Move-only;
// dropping it closes the file without a report.
class OutputFile {
 public:
  enum class Mode {
    Truncate,  // what the file held is dropped
    Append,    // every write lands at the end, whoever else writes there
  };
  static Result<OutputFile> open(const std::string& path, Mode mode);

  OutputFile(OutputFile&& o) noexcept : handle_(o.handle_) { o.handle_ = -1; }
  OutputFile& operator=(OutputFile&& o) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all of `bytes`; the error of the write that failed.
  Failure write(std::string_view bytes);
  // Closes the file: a failed write may show only here. Leaves the owner empty.
  Failure close();

 private:
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// `bytes` as the whole content of `path`. A reader meanwhile may see a part.
Failure write_file(const std::string& path, std::string_view bytes);

// Replaces `path` with a file holding `bytes` through a temporary beside it
// and a rename: a reader sees the old or the new content, never a part, and
// callers on several threads never mix. A failed temporary is removed.
Failure replace_file(const std::string& path, std::string_view bytes);

enum class Appended { Yes, NoFolder, No };
// Opens `path` for appending, writes `bytes` and closes it again, keeping no
// handle between calls. NoFolder when the folder it belongs in is missing.
Appended append_to_file(const std::string& path, std::string_view bytes);

}  // namespace platform
