/*
 * Joins path texts: with '/', "a" and "b" give "a/b", and so do "a/" and "b".
 */
#include "platform/paths.h"

namespace platform {

std::string join_with_separator(const std::string& left, std::string_view right, char separator) {
  if (left.empty()) return std::string(right);
  std::string out = left;
  if (out.back() != separator) out += separator;
  out += right;
  return out;
}

}  // namespace platform
