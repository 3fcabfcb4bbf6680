#include "engine/model.h"
#include "platform/memory.h"

namespace engine {

std::string model_for_gib(const std::vector<shell::Tier>& tiers, double gib) {
  for (const auto& tier : tiers) {
    if (tier.maxRamGb > 0 && tier.maxRamGb > gib) return tier.model;
  }
  if (!tiers.empty()) return tiers.back().model;
  return "llama3.2:3b";
}

std::string model_for_ram() {
  // Memory that cannot be read counts as none: the smallest tier fits.
  const double bytes = static_cast<double>(platform::total_physical_memory().value_or(0));
  return model_for_gib(shell::app_config().ollamaTiers, bytes / 1024.0 / 1024.0 / 1024.0);
}

}  // namespace engine
