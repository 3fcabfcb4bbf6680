#include "platform/text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Utf8CharAt, OneStepOverWellAndIllFormedText) {
  struct Case {
    std::string text;
    char32_t code_point;
    std::size_t length;
    bool valid;
  };
  const Case cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xB1o", U'\u00F1', 2, true},
      {"\xE3\x80\x80", U'\u3000', 3, true},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\x80", 0xFFFD, 1, false},
      {"\xC0\xAF", 0xFFFD, 1, false},             // overlong lead
      {"\xE0\x80\x80", 0xFFFD, 1, false},         // overlong second byte
      {"\xED\xA0\x80", 0xFFFD, 1, false},         // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},     // above U+10FFFF
      {"\xE3\x80" "a", 0xFFFD, 2, false},         // broken off by an ASCII byte
      {"\xF0\x9F\x98", 0xFFFD, 3, false},         // broken off by the end
  };
  for (const auto& c : cases) {
    const platform::Utf8Char ch = platform::utf8_char_at(c.text, 0);
    EXPECT_EQ(ch.code_point, c.code_point) << c.text;
    EXPECT_EQ(ch.length, c.length) << c.text;
    EXPECT_EQ(ch.valid, c.valid) << c.text;
  }
}

TEST(Utf8Prefix, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string prefix;
  };
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 5, "abc"},
      {"\xC3\xB1\xC3\xA1x", 2, "\xC3\xB1\xC3\xA1"},
      {"\xE3\x80" "ab", 2, "\xE3\x80" "a"},  // an ill-formed sequence is one
  };
  for (const auto& c : cases) EXPECT_EQ(platform::utf8_prefix(c.text, c.count), c.prefix) << c.text;
}

}  // namespace
