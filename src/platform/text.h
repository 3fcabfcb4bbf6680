#pragma once
// UTF-8 text that comes from outside (environment values, child output,
// file names): walked, checked and mended; and text as a JSON string.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One step of a walk over UTF-8 text: the character that starts at s[i]
// (i below s.size()) and the bytes it takes, at least 1. An ill-formed
// sequence, a stray byte or the longest start of a character that breaks
// off, reads as U+FFFD.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
Utf8Char utf8_char_at(std::string_view s, std::size_t i);

bool valid_utf8(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// The first `count` characters of `s` (all of it when it has fewer), an
// ill-formed sequence counting as one.
std::string_view utf8_prefix(std::string_view s, std::size_t count);

// Appends `s` as a JSON string, quotes included: the quote and the backslash
// escaped, \b \t \n \f \r for those controls, \u00xx (lower case) for the
// other characters below U+0020, and everything else as it is: the slash,
// U+007F and non-ASCII text unescaped. `s` should be UTF-8 already.
void append_json_string(std::string& out, std::string_view s);
std::string json_string(std::string_view s);

}  // namespace platform
