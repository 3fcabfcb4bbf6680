#pragma once
// Shared libraries opened when they are first needed instead of before main,
// so that what only a worker thread uses does not delay the window.
#include <cstring>
#include <mutex>
#include <string>

#include "platform/result.h"

namespace platform {

// Resolves every name of `names` in the library `soname` into `slots`, in
// the same order, opening the library if this process has not yet. An error
// text names the library or the first missing symbol.
platform::Failure load_symbols(const char* soname, const char* const* names, void** slots, std::size_t count);

// `Api` is a struct of function pointers only, declared in the order of
// `names`. Filled once per process; nullptr when the library or a symbol is
// missing, with the reason in `why`.
template <typename Api, std::size_t N>
const Api* load_api(const char* soname, const char* const (&names)[N], std::string* why) {
  static_assert(sizeof(Api) == N * sizeof(void*), "one function pointer per name");
  static Api api;
  static std::string failure;
  static bool loaded = false;
  static std::once_flag once;
  std::call_once(once, [&] {
    void* slots[N] = {};
    if (auto err = load_symbols(soname, names, slots, N)) {
      failure = *err;
      return;
    }
    std::memcpy(static_cast<void*>(&api), slots, sizeof slots);
    loaded = true;
  });
  if (!loaded && why) *why = failure;
  return loaded ? &api : nullptr;
}

}  // namespace platform
