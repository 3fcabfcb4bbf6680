/*
 * Splits incoming bytes into lines at LF, keeping the unfinished tail in pending_ across feed
 * calls until its LF arrives or flush_last_line hands it over.
 */
#include "http/line_splitter.h"

namespace http::detail {
namespace {

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

bool LineSplitter::feed(std::string_view bytes, const std::function<bool(std::string_view)>& on_line) {
  while (!bytes.empty()) {
    const auto lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      pending_.append(bytes);
      return true;
    }
    bool go_on;
    // With nothing pending, the line is passed straight from the input with no copy.
    if (pending_.empty()) {
      go_on = on_line(without_cr(bytes.substr(0, lf)));
    } else {
      pending_.append(bytes.substr(0, lf));
      go_on = on_line(without_cr(pending_));
      pending_.clear();
    }
    if (!go_on) return false;
    bytes.remove_prefix(lf + 1);
  }
  return true;
}

bool LineSplitter::flush_last_line(const std::function<bool(std::string_view)>& on_line) {
  if (pending_.empty()) return true;
  std::string last;
  // Swapping empties pending_, so a second flush calls nothing.
  last.swap(pending_);
  return on_line(last);
}

}  // namespace http::detail
