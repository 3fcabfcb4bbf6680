#pragma once
// Unpacking the release archive with the system's own tools.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/process.h"
#include "platform/result.h"

namespace engine {

// The commands for an archive, chosen by its lower-cased name: the first,
// and a fallback for when it fails.
struct ExtractPlan {
  enum class First { Direct, Waited };  // Direct: own streams, only the exit code
  platform::Command first;
  First first_kind = First::Waited;
  std::optional<platform::Command> fallback;
};

// The plan for `archive` into `dest`, or "formato de archivo no soportado: {}".
platform::Result<ExtractPlan> extractor_plan(const std::string& archive, const std::string& dest);

// "exit code: N"; a code whose top bit is set in lower-case hex, "0x...".
std::string exit_code_text(std::int32_t code);
// How a child ended: exit_code_text of its code, or "signal: N".
std::string exit_status_text(const platform::ExitStatus& status);

// Runs an extractor among `runs` with its output to the null device and
// waits for it.
platform::Failure wait_for_extractor(platform::Command cmd, platform::ToolRuns& runs);

// Unpacks `archive` into `dest` (created when missing); the extractors run
// among `runs`.
platform::Failure extract_archive(const std::string& archive, const std::string& dest, platform::ToolRuns& runs);

}  // namespace engine
