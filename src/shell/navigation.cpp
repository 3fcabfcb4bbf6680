#include "shell/navigation.h"

#include "platform/url.h"
#include "shell/backend_address.h"
#include "shell/log.h"

namespace shell {

namespace {

// Checks that `url` is an absolute URL; the description of the fault when it
// is not. Schemes with an authority must name a host.
platform::Failure check_absolute_url(const std::string& url) {
  auto parts = platform::parse_url(url);
  if (!parts) return parts.error();
  const std::string& scheme = parts->scheme;
  const bool needs_host = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
  if (needs_host && parts->host.empty()) return std::string("falta el host");
  return std::nullopt;
}

// Runs on the main thread; every outcome is only logged.
void open_splash_on_main_thread(const AppHandle& app, const std::string& url) {
  if (app.state->shutdown_state.load()) {
    append_log("open_splash_on_backend: cancelado por cierre");
    return;
  }
  {
    // Held across the navigation, so that of two tasks only the first moves
    // the window.
    std::lock_guard lock(app.state->navigated.mu);
    if (app.state->navigated.value) return;
    if (auto err = navigate_main_window(app, url)) {
      append_log("open_splash_on_backend navigate: " + *err);
      return;
    }
    app.state->navigated.value = true;
  }
  auto window = get_main_webview_window(app);
  if (!window) {
    append_log("open_splash_on_backend: ventana main no encontrada despues de navigate");
    return;
  }
  (void)host::show(*window);
  (void)host::focus(*window);
}

}  // namespace

platform::Failure open_splash_on_backend(const AppHandle& app, std::uint16_t port) {
  if (app.state->shutdown_state.load()) return std::string("cierre en curso");
  const std::string url = backend_origin(port) + "/__splash/";
  append_log("abriendo splash same-origin: " + url);
  const AppHandle copy = app;
  if (auto err = host::run_on_main_thread(*app.host, [copy, url] { open_splash_on_main_thread(copy, url); }))
    return "open_splash_on_backend: run_on_main_thread " + *err;
  append_log("open_splash_on_backend: run_on_main_thread OK");
  return std::nullopt;
}

platform::Failure navigate_main_window(const AppHandle& app, const std::string& url) {
  if (auto fault = check_absolute_url(url)) return "URL invalida: " + *fault;
  auto window = get_main_webview_window(app);
  if (!window) return std::string("ventana main no encontrada");
  if (auto err = host::navigate(*window, url)) return "navigate fallo: " + *err;
  append_log("WebView navigate OK -> " + url);
  return std::nullopt;
}

std::optional<host::Window> get_main_webview_window(const AppHandle& app) {
  return host::find_window(*app.host, "main");
}

}  // namespace shell
