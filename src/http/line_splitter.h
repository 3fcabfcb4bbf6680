#pragma once
// Internal to the HTTP client: cuts a byte stream into lines at LF, dropping
// a CR right before the LF. What is left at the end is the last line.
#include <functional>
#include <string>
#include <string_view>

namespace http::detail {

class LineSplitter {
 public:
  // Hands every complete line in `bytes` to `on_line`; false once it asked to stop.
  bool feed(std::string_view bytes, const std::function<bool(std::string_view)>& on_line);
  // Hands over a last line without LF, if any.
  bool flush_last_line(const std::function<bool(std::string_view)>& on_line);

 private:
  std::string pending_;
};

}  // namespace http::detail
