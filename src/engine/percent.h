#pragma once
// The share of a transfer that is done, as the splash page shows it.
#include <cstdint>

namespace engine {

// `done` bytes of `total` (above 0) as a whole percentage rounded down, 0 to
// 100; more than `total` counts as all of it. Exact for every 64-bit input.
std::int32_t percent_done(std::uint64_t done, std::uint64_t total);

}  // namespace engine
