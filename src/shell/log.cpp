#include "shell/log.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/redact.h"
#include "shell/data_dir.h"

namespace shell {

namespace {

std::string logs_folder() { return platform::join_path(data_dir(), "logs"); }

}  // namespace

std::string log_path() { return platform::join_path(logs_folder(), "ollama.log"); }

void append_log(std::string_view text) {
  const std::string logs = logs_folder();
  const std::string path = platform::join_path(logs, "ollama.log");
  // Every line passes here, the backend's own output among them, so a
  // password that an address or an error text carries is masked here once.
  // Text and line feed in one append, so entries of two threads never mix.
  std::string entry = platform::redact_credentials(text);
  entry += '\n';
  if (platform::append_to_file(path, entry) == platform::Appended::NoFolder) {
    // The folders are made on demand: on the first line, or after someone
    // removed them. Not before every line: a pull logs thousands a second.
    std::error_code ec;
    std::filesystem::create_directories(logs, ec);
    (void)platform::append_to_file(path, entry);
  }
}

}  // namespace shell
