#pragma once
// Work that needs a stack of a given size, run on a thread made for it.
#include <cstddef>
#include <functional>

#include "platform/result.h"

namespace platform {

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it
// to end. An error text when the thread cannot be made or joined; `body`
// has then not run, or its end is not known.
Failure run_on_own_thread(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace platform
