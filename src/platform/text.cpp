/*
 * Decodes UTF-8 one sequence at a time in utf8_char_at; valid_utf8, utf8_lossy and utf8_prefix
 * walk their text by its length, always at least one byte, so each walk ends and never splits a
 * well-formed character. JSON quoting works byte by byte on its own.
 */
#include "platform/text.h"

#include <cstdio>

namespace platform {

// The sequence at s[i]: a well-formed character, or the maximal ill-formed
// prefix that one U+FFFD stands for (the usual "maximal subpart" rule).
Utf8Char utf8_char_at(std::string_view s, std::size_t i) {
  const unsigned char c = s[i];
  if (c < 0x80) return {c, 1, true};
  std::size_t n;
  // Only the first continuation byte's range narrows: E0 and F0 raise the floor against overlong
  // forms, ED lowers the ceiling against surrogates, and F4 lowers it against code points past
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  // 0x3F >> n keeps the lead byte's payload bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  char32_t code_point = c & (0x3F >> n);
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < n; ++k, ++j) {
    // The length covers the lead and the bytes accepted so far; for E2 82 41 it is 2, and 'A'
    // starts the next step.
    if (j >= s.size()) return {kReplacementCharacter, j - i, false};
    const unsigned char b = s[j];
    if (b < (k == 0 ? lo : 0x80) || b > (k == 0 ? hi : 0xBF)) return {kReplacementCharacter, j - i, false};
    code_point = (code_point << 6) | (b & 0x3F);
  }
  return {code_point, j - i, true};
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char ch = utf8_char_at(s, i);
    if (!ch.valid) return false;
    i += ch.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char ch = utf8_char_at(s, i);
    if (ch.valid) {
      out.append(s.substr(i, ch.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += ch.length;
  }
  return out;
}

std::string_view utf8_prefix(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (; count > 0 && i < s.size(); --count) i += utf8_char_at(s, i).length;
  return s.substr(0, i);
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string json_string(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_json_string(out, s);
  return out;
}

}  // namespace platform
