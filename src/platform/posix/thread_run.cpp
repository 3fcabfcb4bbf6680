/*
 * Runs a function on a new thread with a given stack size and waits for it to return.
 */
#include "platform/thread_run.h"

#include <pthread.h>

#include <cstring>

namespace platform {
namespace {

void* run_body(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Failure run_on_own_thread(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::string(std::strerror(rc));
  // A refused stack size skips the create; its error is reported after the attribute is destroyed.
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // The join below keeps the caller's body alive while the thread calls it.
  if (rc == 0) rc = pthread_create(&thread, &attr, run_body, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::string(std::strerror(rc));
  if (int jr = pthread_join(thread, nullptr); jr != 0) return std::string(std::strerror(jr));
  return std::nullopt;
}

}  // namespace platform
