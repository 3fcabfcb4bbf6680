#include "engine/percent.h"

#include <algorithm>
#include <limits>

namespace engine {

std::int32_t percent_done(std::uint64_t done, std::uint64_t total) {
  const std::uint64_t part = std::min(done, total);
  // part = whole * total + rest, whole 0 or 1; rest is below total, so
  // rest * 100 overflows only for a total above UINT64_MAX / 100.
  const std::uint64_t whole = part / total;
  const std::uint64_t rest = part % total;
  if (rest <= std::numeric_limits<std::uint64_t>::max() / 100) {
    return static_cast<std::int32_t>(whole * 100 + rest * 100 / total);
  }
  // Beyond that, rest * 100 / total by adding rest a hundred times modulo
  // total: each wrap past total is one percent, and no sum exceeds total.
  std::uint64_t percent = 0;
  std::uint64_t sum = 0;  // (rest * i) % total
  for (int i = 0; i < 100; ++i) {
    if (sum >= total - rest) {
      sum -= total - rest;
      ++percent;
    } else {
      sum += rest;
    }
  }
  return static_cast<std::int32_t>(whole * 100 + percent);
}

}  // namespace engine
