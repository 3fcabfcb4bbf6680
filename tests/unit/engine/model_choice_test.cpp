/*
 * Checks how a model name is picked from RAM tiers. model_for_gib returns the first tier whose
 * bound is strictly above the given GiB. It returns the last tier when none is, and a built-in
 * name for an empty list.
 */
#include <gtest/gtest.h>

#include "engine/model.h"
#include "shell/config.h"

namespace {

using shell::Tier;

TEST(ModelForGib, TiersAreWalkedInOrderWithStrictBounds) {
  const std::vector<Tier> rising = {{8, "A"}, {16, "B"}, {0, "C"}};
  const std::vector<Tier> out_of_order = {{16, "B"}, {8, "A"}};
  const std::vector<Tier> no_bounds = {{0, "X"}, {-3, "Y"}};
  const std::vector<Tier> single_zero = {{0, "only"}};
  struct Case {
    const std::vector<Tier>* tiers;
    double gib;
    const char* model;
  };
  const std::vector<Tier> none;
  // Example: out_of_order at 16.0 gives A, because 16 is not below 16 and not below 8, so the last
  // tier wins. A bound of 0 matches only by being last, as rising at 64.0 shows.
  const Case cases[] = {
      {&rising, 7.8, "A"},      {&rising, 7.9, "A"},          {&rising, 8.0, "B"},
      {&rising, 15.9, "B"},     {&rising, 16.0, "C"},         {&rising, 64.0, "C"},
      {&rising, 0.0, "A"},      {&out_of_order, 4.0, "B"},    {&out_of_order, 16.0, "A"},
      {&no_bounds, 1.0, "Y"},   {&single_zero, 128.0, "only"}, {&none, 8.0, "llama3.2:3b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine::model_for_gib(*c.tiers, c.gib), c.model) << c.gib << " GiB";
  }
}

TEST(ModelForRam, UsesTheBuiltInTiers) {
  // The built-in configuration holds one tier of bound 0: every machine gets it.
  const auto& tiers = shell::app_config().ollamaTiers;
  ASSERT_FALSE(tiers.empty());
  EXPECT_EQ(engine::model_for_ram(), engine::model_for_gib(tiers, 0.5));
}

}  // namespace
