#include "platform/memory.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

TEST(Memory, TotalMatchesTheKernelsFigure) {
  auto total = platform::total_physical_memory();
  ASSERT_TRUE(total.has_value());
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  while (in >> key) {
    if (key == "MemTotal:") {
      in >> kib;
      break;
    }
    std::getline(in, key);
  }
  ASSERT_GT(kib, 0u);
  EXPECT_EQ(*total, kib * 1024);
}
