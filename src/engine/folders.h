#pragma once
// The engine's folders in the data folder, computed afresh on every call.
// Nothing is created.
#include <string>

namespace engine {

std::string ollama_dir();
std::string ollama_models_dir();
std::string ollama_runtime_dir();
// Where a downloaded engine is unpacked and checked before it takes the place
// of runtime: beside it, on the same file system.
std::string ollama_staging_dir();

}  // namespace engine
