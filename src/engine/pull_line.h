#pragma once
// One line of the engine's pull stream, read into what the launcher shows.
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

struct PullStep {
  enum class Kind {
    Skip,      // blank or not JSON: neither logged nor shown
    Error,     // an object with `error`: the pull failed
    Progress,  // show `message` and `percent`
  };
  Kind kind = Kind::Skip;
  std::string message;
  std::int32_t percent = -1;
  bool success = false;  // `status` is exactly "success"
};

PullStep read_pull_line(std::string_view line);

}  // namespace engine
