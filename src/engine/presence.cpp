#include "engine/presence.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "engine/engine_address.h"
#include "http/http.h"

namespace engine {
namespace {

// The list is small; an engine that keeps it longer than this is not going
// to answer, and the bootstrap must go on to the pull and its last step.
constexpr std::chrono::seconds kModelListLimit{30};

}  // namespace

bool model_listed(std::string_view body, const std::string& reference) {
  const auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  auto models = value.find("models");
  if (models == value.end() || !models->is_array() || models->empty()) return false;
  for (const auto& entry : *models) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    const auto& text = name->get_ref<const std::string&>();
    if (text == reference) return true;
    if (text.size() > reference.size() && text.compare(0, reference.size(), reference) == 0 &&
        text[reference.size()] == '-') {
      return true;
    }
  }
  return false;
}

bool model_present(const std::string& reference) {
  http::GetOptions options;
  options.total_timeout = kModelListLimit;
  auto r = http::get(std::string(kEngineBaseUrl) + "/api/tags", options);
  if (!r.ok()) return false;
  return model_listed(r->body.value_or(""), reference);
}

}  // namespace engine
