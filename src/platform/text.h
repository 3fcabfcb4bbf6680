#pragma once
// UTF-8 checks for text that comes from outside: environment values, child
// output, file names.
#include <string>
#include <string_view>

namespace platform {

bool valid_utf8(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

}  // namespace platform
