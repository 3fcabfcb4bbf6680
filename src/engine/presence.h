#pragma once
// Whether the engine already has a model.
#include <string>
#include <string_view>

namespace engine {

// Whether the model list `body` (the JSON answer of /api/tags) names
// `reference`: a `name` equal to it, or equal to it followed by "-" and more.
// A body that is not such a list names nothing.
bool model_listed(std::string_view body, const std::string& reference);

// Asks the engine's /api/tags; any failure counts as absent.
bool model_present(const std::string& reference);

}  // namespace engine
