#pragma once
// Paths as text, with this platform's separator unless one is given.
// Nothing here touches the file system.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// `left` and `right` joined by `separator`, not doubling one that `left`
// ends with; `right` alone when `left` is empty. For rules of a given
// platform, such as the data folder's on Windows.
std::string join_with_separator(const std::string& left, std::string_view right, char separator);

// join_with_separator with this platform's separator.
std::string join_path(const std::string& left, std::string_view right);

// Everything before the last separator; "/" for a path right under the root;
// nothing for a bare name or the root itself.
std::optional<std::string> parent_folder(const std::string& path);

// What follows the last separator (all of a bare name).
std::string_view last_component(std::string_view path);

}  // namespace platform
