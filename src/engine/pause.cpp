#include "engine/pause.h"

#include <atomic>
#include <thread>

namespace engine {
namespace {
std::atomic<PauseHook> hook{nullptr};
}  // namespace

void pause_for(std::chrono::milliseconds duration) {
  if (auto h = hook.load()) {
    h(duration);
    return;
  }
  std::this_thread::sleep_for(duration);
}

void set_pause_hook(PauseHook h) { hook.store(h); }

}  // namespace engine
