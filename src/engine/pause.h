#pragma once
// The engine manager's fixed pauses (the readiness wait, the pauses of the
// bootstrap) and time limits (the version test): one seam (platform/seam.h).
// Only tests replace it, so that the pauses and limits need not take their
// full time; the durations stay as they are.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/seam.h"

namespace engine {

struct Pauses {
  std::function<void(std::chrono::milliseconds duration)> pause_for;
  // The limit in force for one of `limit`.
  std::function<std::chrono::milliseconds(std::chrono::milliseconds limit)> limit_for;

  // Real sleeps, limits as they are.
  static Pauses real();
};

// The pauses in force.
inline std::shared_ptr<const Pauses> pauses() { return platform::seam<Pauses>(); }

}  // namespace engine
