/*
 * Every engine path derives from the data folder: data/ollama holds models, runtime and
 * runtime.staging, so staging and runtime share one parent.
 */
#include "engine/folders.h"

#include "platform/paths.h"
#include "shell/data_dir.h"

namespace engine {

std::string ollama_dir() { return platform::join_path(shell::data_dir(), "ollama"); }
std::string ollama_models_dir() { return platform::join_path(ollama_dir(), "models"); }
std::string ollama_runtime_dir() { return platform::join_path(ollama_dir(), "runtime"); }
std::string ollama_staging_dir() { return platform::join_path(ollama_dir(), "runtime.staging"); }

}  // namespace engine
