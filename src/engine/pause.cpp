/*
 * Real pauses block the calling thread for the whole duration; limits pass through unchanged.
 */
#include "engine/pause.h"

#include <thread>

namespace engine {

Pauses Pauses::real() {
  return {.pause_for = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
          .limit_for = [](std::chrono::milliseconds limit) { return limit; }};
}

}  // namespace engine
