#include "backend/runtime.h"

#include <thread>

#include "platform/process_tree.h"

namespace backend {

std::function<void(std::chrono::milliseconds)> sleep_for = [](std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
};

std::function<void(const char*, std::function<void()>)> start_detached = [](const char*, std::function<void()> body) {
  std::thread(std::move(body)).detach();
};

std::function<void(platform::Pid)> kill_process_tree = platform::kill_process_tree;

}  // namespace backend
