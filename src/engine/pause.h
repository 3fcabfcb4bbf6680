#pragma once
// The engine manager's fixed pauses (the readiness wait, the pauses of the
// bootstrap): one seam (platform/seam.h). Only tests replace it, so that the
// pauses need not take their full time; the durations stay as they are.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/seam.h"

namespace engine {

struct Pauses {
  std::function<void(std::chrono::milliseconds duration)> pause_for;

  // Real sleeps.
  static Pauses real();
};

// The pauses in force.
inline std::shared_ptr<const Pauses> pauses() { return platform::seam<Pauses>(); }

}  // namespace engine
