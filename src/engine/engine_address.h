#pragma once
// Where the local engine listens. Fixed by the engine's contract: the
// launcher, the engine it starts and the backend all use this one address.
#include <cstdint>

namespace engine {

inline constexpr const char* kEngineBaseUrl = "http://127.0.0.1:11434";
inline constexpr const char* kEngineHost = "127.0.0.1:11434";  // OLLAMA_HOST
inline constexpr std::uint16_t kEnginePort = 11434;

}  // namespace engine
