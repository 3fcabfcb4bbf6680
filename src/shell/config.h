#pragma once
// The built-in configuration, compiled in from appconfig.json and parsed once.
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace shell {

// One model tier: the model for machines with less than maxRamGb GiB.
struct Tier {
  double maxRamGb = 0;
  std::string model;
};

struct AppConfig {
  std::string productName;
  std::string dataDirName;
  std::vector<Tier> ollamaTiers;
  std::vector<std::string> extraModels;
};

// The text compiled into the program.
std::string_view builtin_app_config_text();

// Reads a configuration text: an object or, in array form, the field values
// in declared order. The error text describes the fault with its line and
// column.
platform::Result<AppConfig> parse_app_config(std::string_view text);

// The process-wide configuration. The first call parses the built-in text,
// exactly once even when threads race; a text that does not parse ends the
// process with "appconfig.json invalido".
const AppConfig& app_config();

}  // namespace shell
