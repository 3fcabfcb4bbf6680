#include "backend/runtime.h"

#include <thread>

#include "platform/process_tree.h"

namespace backend {

Runtime Runtime::real() {
  return {
      .sleep_for = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .start_detached = [](const char*, std::function<void()> body) { std::thread(std::move(body)).detach(); },
      .end_tree = platform::kill_process_tree,
  };
}

}  // namespace backend
