#include "engine/pull_line.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/percent.h"

namespace engine {
namespace {

// A byte count as the engine writes it: a whole number that fits 64 bits.
// Fractions, exponents, negatives and larger numbers read as absent (the
// JSON reader turns the last three into floats or signed numbers).
std::optional<std::uint64_t> byte_count(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
  return std::nullopt;
}

bool blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

}  // namespace

PullStep read_pull_line(std::string_view line) {
  PullStep step;
  if (blank(line)) return step;
  const auto value = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (value.is_discarded()) return step;

  std::string status;
  std::optional<std::uint64_t> total, completed;
  if (value.is_object()) {
    if (value.contains("error")) {
      step.kind = PullStep::Kind::Error;
      return step;
    }
    if (auto it = value.find("status"); it != value.end() && it->is_string()) status = it->get<std::string>();
    total = byte_count(value, "total");
    completed = byte_count(value, "completed");
  }
  step.kind = PullStep::Kind::Progress;
  if (total && completed && *total > 0) {
    step.percent = percent_done(*completed, *total);
    step.message = "Descargando el modelo - " + std::to_string(step.percent) + "%";
  } else {
    step.message = "Preparando el modelo (" + status + ")...";
  }
  step.success = status == "success";
  return step;
}

}  // namespace engine
