#pragma once
// The engine manager's fixed pauses (the readiness wait, the pauses of the
// bootstrap) go through here, so tests can run them without waiting.
#include <chrono>

namespace engine {

using PauseHook = void (*)(std::chrono::milliseconds);

// Sleeps `duration`, or hands it to the hook a test installed.
void pause_for(std::chrono::milliseconds duration);

// For tests: nullptr restores real sleeps.
void set_pause_hook(PauseHook hook);

}  // namespace engine
