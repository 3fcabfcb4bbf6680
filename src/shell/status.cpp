#include "shell/status.h"

#include "host/host.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/redact.h"
#include "platform/text.h"
#include "shell/app_state.h"
#include "shell/data_dir.h"

namespace shell {

AppStatus initial_status() {
  AppStatus s;
  s.phase = "starting";
  s.message = "Iniciando servicios...";
  s.percent = -1;
  return s;
}

std::string status_to_json(const AppStatus& s) {
  // The record leaves the launcher only in this form (the file, the event,
  // the page's current_status), so credentials in its texts are masked here.
  using platform::redact_credentials;
  std::string out;
  out.reserve(128 + s.message.size());
  out += "{\"phase\":";
  platform::append_json_string(out, s.phase);
  out += ",\"message\":";
  platform::append_json_string(out, redact_credentials(s.message));
  out += ",\"percent\":";
  out += std::to_string(s.percent);
  out += ",\"backendUrl\":";
  if (s.backendUrl) {
    platform::append_json_string(out, redact_credentials(*s.backendUrl));
  } else {
    out += "null";
  }
  out += ",\"canContinue\":";
  out += s.canContinue ? "true" : "false";
  out += ",\"ollamaDone\":";
  out += s.ollamaDone ? "true" : "false";
  if (s.backendError) {
    out += ",\"backendError\":";
    platform::append_json_string(out, redact_credentials(*s.backendError));
  }
  out += '}';
  return out;
}

bool write_status_file(const AppStatus& status) {
  // Replaced, not rewritten: readers see the old or the new text, never a
  // torn one, and concurrent writers never mix.
  const std::string path = platform::join_path(data_dir(), "desktop_status.json");
  return !platform::replace_file(path, status_to_json(status));
}

std::optional<std::string> emit_status(const AppHandle& app, const AppStatus& status) {
  return host::emit_to_all(*app.host, "status", status_to_json(status));
}

void update_status(const AppHandle& app, const std::function<void(AppStatus&)>& change) {
  AppState& st = *app.state;
  AppStatus copy;
  std::uint64_t seq;
  {
    std::lock_guard lock(st.app_status.mu);
    const AppStatus before = st.app_status.value.status;
    change(st.app_status.value.status);
    // Most lines of a model pull repeat the record of the line before;
    // publishing it again would cost a file replacement and a page event
    // each and tell nobody anything. After a failed write it repairs the
    // file, though.
    if (st.app_status.value.status == before && !st.status_write_failed.load()) return;
    seq = ++st.app_status.value.seq;
    copy = st.app_status.value.status;
  }
  // Two threads publish after their own change; without this ordering the
  // older copy could land last and stay in the file for good.
  std::lock_guard publish(st.publish_mu);
  if (seq <= st.published_seq) return;
  st.published_seq = seq;
  st.status_write_failed = !write_status_file(copy);
  emit_status(app, copy);
}

}  // namespace shell
