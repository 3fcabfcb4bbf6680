#include "shell/navigation.h"

#include <string_view>

#include "shell/log.h"

namespace shell {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks that `url` is an absolute URL; the description of the fault when it
// is not. Schemes with an authority must name a host, and a port must be a
// number up to 65535.
platform::Status check_absolute_url(std::string_view url) {
  if (url.empty()) return std::string("entrada vacia");
  for (size_t i = 0; i < url.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c == 0x7f) return "caracter no permitido en la posicion " + std::to_string(i);
  }
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0]))
    return std::string("URL relativa sin base");
  for (size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::string("URL relativa sin base");
  }
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool special = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
  std::string_view rest = url.substr(colon + 1);
  if (!special) return std::nullopt;
  if (rest.substr(0, 2) != "//") return std::string("falta el host");
  rest.remove_prefix(2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host_port = authority.substr(authority.find('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  std::string_view host = host_port;
  std::string_view port;
  if (!host_port.empty() && host_port.front() == '[') {
    const size_t close = host_port.find(']');
    if (close == std::string_view::npos) return std::string("direccion IPv6 no valida");
    host = host_port.substr(0, close + 1);
    if (close + 1 < host_port.size()) {
      if (host_port[close + 1] != ':') return std::string("direccion IPv6 no valida");
      port = host_port.substr(close + 2);
    }
  } else if (const size_t p = host_port.rfind(':'); p != std::string_view::npos) {
    host = host_port.substr(0, p);
    port = host_port.substr(p + 1);
  }
  if (host.empty()) return std::string("host vacio");
  if (!port.empty()) {
    unsigned long value = 0;
    for (char c : port) {
      if (!is_digit(c)) return std::string("numero de puerto no valido");
      value = value * 10 + static_cast<unsigned long>(c - '0');
      if (value > 65535) return std::string("numero de puerto no valido");
    }
  }
  return std::nullopt;
}

// Runs on the main thread; every outcome is only logged.
void open_splash_on_main_thread(const AppHandle& app, const std::string& url) {
  if (app.state->shutdown.load()) {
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

platform::Status open_splash_on_backend(const AppHandle& app, std::uint16_t port) {
  if (app.state->shutdown.load()) return std::string("cierre en curso");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/__splash/";
  append_log("abriendo splash same-origin: " + url);
  const AppHandle copy = app;
  if (auto err = host::run_on_main_thread(*app.host, [copy, url] { open_splash_on_main_thread(copy, url); }))
    return "open_splash_on_backend: run_on_main_thread " + *err;
  append_log("open_splash_on_backend: run_on_main_thread OK");
  return std::nullopt;
}

platform::Status navigate_main_window(const AppHandle& app, const std::string& url) {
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
