#include "backend/probes.h"

#include "backend/runtime.h"
#include "http/http.h"
#include "platform/text.h"
#include "shell/backend_address.h"
#include "shell/log.h"
#include "shell/status.h"

namespace backend {
namespace {

constexpr int kHealthAttempts = 120;
constexpr std::chrono::milliseconds kHealthInterval{500};
constexpr size_t kHeadChars = 120;

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

ProbeResult probe_backend(std::uint16_t port) {
  const std::string base = shell::backend_origin(port);

  http::GetOptions status_only;
  status_only.read_body = false;
  auto health = http::get(base + "/api/health", status_only);
  if (!health.ok()) return {"GET /api/health error: " + health.error(), false};
  if (health->status != 200) return {"GET /api/health status " + std::to_string(health->status), false};

  auto ui = http::get(base + "/api/desktop-ui");
  if (ui.ok() && ui->status == 200 && ui->body) {
    const std::string body = platform::utf8_lossy(*ui->body);
    shell::append_log("/api/desktop-ui: " + body);
    if (contains(body, "\"indexExists\":false") || contains(body, "\"indexExists\": false")) {
      return {"sidecar sin app/index.html empaquetado (rebuild PyInstaller)", false};
    }
  }

  auto root = http::get(base + "/");
  if (!root.ok()) return {"GET / error: " + root.error(), false};
  const std::string body = root->body ? platform::utf8_lossy(*root->body) : std::string();
  if (root->status == 200 && (contains(body, "<!DOCTYPE") || contains(body, "<html"))) {
    return {"health 200 + HTML en /", true};
  }
  const std::string head(platform::utf8_prefix(body, kHeadChars));
  return {"GET / status " + std::to_string(root->status) + " (no HTML). head=" + head, false};
}

bool wait_backend_health(const shell::AppHandle& app, std::uint16_t port) {
  const std::string url = shell::backend_origin(port) + "/api/health";
  http::GetOptions status_only;
  status_only.read_body = false;
  for (int attempt = 0; attempt < kHealthAttempts; ++attempt) {
    if (app.state->shutdown_state.load()) return false;
    auto r = http::get(url, status_only);
    if (r.ok() && r->status == 200) {
      shell::append_log("GET /api/health 200 — sidecar arriba");
      return true;
    }
    if (r.ok()) {
      shell::append_log("GET /api/health status " + std::to_string(r->status));
    } else {
      shell::append_log("GET /api/health error: " + r.error());
    }
    runtime()->sleep_for(kHealthInterval);
  }
  return false;
}

void mark_backend_ready(const shell::AppHandle& app, std::uint16_t port) {
  const std::string url = shell::backend_origin(port) + "/";
  shell::update_status(app, [&](shell::AppStatus& s) {
    s.backendUrl = url;
    s.canContinue = true;
    s.backendError.reset();
    if (s.ollamaDone) {
      s.phase = "ready";
      s.percent = 100;
      s.message = "Abriendo la aplicación...";
    }
  });
}

bool try_mark_backend_ready(const shell::AppHandle& app, std::uint16_t port) {
  ProbeResult r = probe_backend(port);
  {
    std::lock_guard lock(app.state->last_probe.mu);
    app.state->last_probe.value = r.detail;
  }
  shell::append_log("probe try_mark_backend_ready: " + r.detail);
  if (r.ok) mark_backend_ready(app, port);
  return r.ok;
}

}  // namespace backend
