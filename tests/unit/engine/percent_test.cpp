/*
 * Checks percent_done on 64-bit byte counts. The result is done times 100 over total, rounded down
 * and capped at 100. It must stay exact even when done times 100 no longer fits in 64 bits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engine/percent.h"

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(PercentDone, ExactAtEveryWidth) {
  struct Case {
    std::uint64_t done;
    std::uint64_t total;
    std::int32_t percent;
  };
  // Examples: 999 of 1000 gives 99, not 100; 1500 of 1000 is capped at 100; kMax / 100 + 2 of kMax
  // rounds down to 1.
  const Case cases[] = {
      {0, 1, 0},
      {1, 1, 100},
      {999, 1000, 99},
      {1500, 1000, 100},
      {kMax, 1, 100},
      {5, kMax, 0},
      // The last remainder whose product with 100 fits, and the first that
      // does not.
      {kMax / 100, kMax / 100 + 1, 99},
      {kMax / 100 + 1, kMax / 100 + 2, 99},
      {kMax / 100 + 2, kMax, 1},
      {1000000000000000000, 3000000000000000000, 33},
      {9223372036854775808u, kMax, 50},
      {13835058055282163709u, kMax, 74},
      {kMax - 1, kMax, 99},
      {kMax, kMax, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine::percent_done(c.done, c.total), c.percent) << c.done << " of " << c.total;
  }
}

}  // namespace
