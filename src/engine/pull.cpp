#include <string>

#include "engine/engine_address.h"
#include "engine/model.h"
#include "engine/pull_line.h"
#include "http/http.h"
#include "platform/text.h"
#include "shell/log.h"
#include "shell/status.h"

namespace engine {
namespace {

// An engine that sends nothing at all for this long is taken as hung. It is
// far beyond the engine's quietest step (checking a finished download), so a
// pull that is still streaming is never cut.
constexpr std::chrono::seconds kPullStallLimit{15 * 60};

// {"name":"<reference>"}, the reference escaped as a JSON string so that a
// quote or a backslash in it cannot change the request; ill-formed UTF-8 is
// replaced, since JSON text must be UTF-8.
std::string pull_body(const std::string& model) {
  return "{\"name\":" + platform::json_string(platform::utf8_lossy(model)) + "}";
}

}  // namespace

bool pull_model(const shell::AppHandle& app, const std::string& model) {
  http::StreamOptions options;
  options.stall_timeout = kPullStallLimit;
  bool succeeded = false;
  bool failed = false;
  auto on_line = [&](std::string_view line) {
    if (!platform::valid_utf8(line)) return false;
    const PullStep step = read_pull_line(line);
    switch (step.kind) {
      case PullStep::Kind::Skip:
        return true;
      case PullStep::Kind::Error:
        failed = true;
        return false;
      case PullStep::Kind::Progress:
        break;
    }
    shell::append_log(step.message);
    shell::update_status(app, [&](shell::AppStatus& s) {
      s.phase = "downloading";
      s.message = step.message;
      s.percent = step.percent;
    });
    if (step.success) succeeded = true;
    return true;
  };
  auto r = http::post_lines(std::string(kEngineBaseUrl) + "/api/pull", "application/json", pull_body(model),
                            on_line, options);
  if (!r.ok() || failed) return false;
  return succeeded;
}

}  // namespace engine
