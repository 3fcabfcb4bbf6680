#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

platform::Failure load_symbols(const char* soname, const char* const* names, void** slots, std::size_t count) {
  // Never closed: handles and callbacks of the library outlive any caller.
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return std::string(why ? why : soname);
  }
  for (std::size_t i = 0; i < count; ++i) {
    ::dlerror();
    slots[i] = ::dlsym(lib, names[i]);
    if (!slots[i]) return std::string(soname) + ": " + names[i] + " missing";
  }
  return std::nullopt;
}

}  // namespace platform
