#include "platform/seam.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

// A record of one hook, for these tests alone.
struct Greeting {
  std::function<std::string()> text;
  static Greeting real() {
    return {.text = [] { return std::string("real"); }};
  }
};

Greeting saying(const char* text) {
  return {.text = [text] { return std::string(text); }};
}

TEST(Seam, ReplacementsEndLastInFirstOutAndAHeldRecordStays) {
  EXPECT_EQ(platform::seam<Greeting>()->text(), "real");
  {
    platform::ScopedSeam<Greeting> outer(saying("outer"));
    const auto held = platform::seam<Greeting>();
    {
      platform::ScopedSeam<Greeting> inner(saying("inner"));
      EXPECT_EQ(platform::seam<Greeting>()->text(), "inner");
      EXPECT_EQ(held->text(), "outer");
    }
    EXPECT_EQ(platform::seam<Greeting>()->text(), "outer");
  }
  EXPECT_EQ(platform::seam<Greeting>()->text(), "real");
}

}  // namespace
