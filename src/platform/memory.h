#pragma once
#include <cstdint>
#include <optional>

namespace platform {

// The installed physical memory in bytes; nothing when it cannot be read.
std::optional<std::uint64_t> total_physical_memory();

}  // namespace platform
