#pragma once
// UTF-8 checks for text that comes from outside (environment values, child
// output, file names), and text as a JSON string.
#include <string>
#include <string_view>

namespace platform {

bool valid_utf8(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// Appends `s` as a JSON string, quotes included: the quote and the backslash
// escaped, \b \t \n \f \r for those controls, \u00xx (lower case) for the
// other characters below U+0020, and everything else as it is: the slash,
// U+007F and non-ASCII text unescaped. `s` should be UTF-8 already.
void append_json_string(std::string& out, std::string_view s);
std::string json_string(std::string_view s);

}  // namespace platform
