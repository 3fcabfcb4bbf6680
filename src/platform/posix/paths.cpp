/*
 * Path helpers for '/'-separated paths.
 */
#include "platform/paths.h"

namespace platform {

std::string join_path(const std::string& left, std::string_view right) { return join_with_separator(left, right, '/'); }

std::optional<std::string> parent_folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  // "/x" gives "/", while "/" itself has no parent.
  if (slash == 0) return path.size() > 1 ? std::optional<std::string>("/") : std::nullopt;
  return path.substr(0, slash);
}

// With no slash the whole path comes back; a trailing slash gives an empty component, so "a/b/"
// yields "".
std::string_view last_component(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace platform
