/*
 * Asks the local engine for its tag list with a 3 s limit and no body read; only HTTP 200 counts
 * as ready.
 */
#include <string>

#include "engine/engine_address.h"
#include "engine/model.h"
#include "http/http.h"

namespace engine {

bool ollama_api_ready() {
  http::GetOptions options;
  options.total_timeout = std::chrono::seconds(3);
  options.read_body = false;
  auto r = http::get(std::string(kEngineBaseUrl) + "/api/tags", options);
  return r.ok() && r->status == 200;
}

}  // namespace engine
