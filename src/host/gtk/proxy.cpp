// The web view's proxies. Left to itself it takes those of the environment
// for every address, the backend's 127.0.0.1 included, so a user whose
// environment names a proxy got an error page in place of the editor. It
// now goes the way the launcher's own requests go, whatever the environment
// names: the system's lookup (libproxy outside a GNOME session) reads the
// variables in its own way and keeps no address of this machine direct, so
// it is never left to it once one of them is set.
#include <string>
#include <vector>

#include "host/gtk/host_gtk.h"
#include "platform/proxy.h"

namespace host {
namespace {

// Where a scheme whose setting cannot be used goes: nobody can listen on
// port 0, so every load fails at once, as libcurl's do, and none goes direct
// past the proxy that the user named.
constexpr const char* kRefusingProxy = "http://127.0.0.1:0";

constexpr const char* kOtherLoads = "direcciones de fuera sin proxy propio de su esquema";

// The value goes in as given: the log masks its user and password.
void warn_unusable(Host& h, const std::string& name, const std::string& value, const std::string& why,
                   const char* loads) {
  if (h.handlers.log)
    h.handlers.log("WARN: proxy de " + name + " inutilizable (" + why + "): '" + value + "'; la ventana no carga " +
                   loads);
}

// The URI the web view takes for the setting of `name`; the refusing proxy,
// with a line in the log, when it cannot be used.
std::string proxy_uri(Host& h, const std::string& name, const std::string& value, const char* loads) {
  const platform::Result<std::string> uri = platform::glib_proxy_uri(value);
  if (uri) return *uri;
  warn_unusable(h, name, value, uri.error(), loads);
  return kRefusingProxy;
}

}  // namespace

void proxy_install(Host& h) {
  const platform::Proxies p = platform::web_view_proxies();
  // Without any the system's settings stand, whose defaults leave this
  // machine alone.
  if (!p.any()) return;
  if (p.bypass == "*") {
    webkit_website_data_manager_set_network_proxy_settings(h.data_manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY,
                                                           nullptr);
    return;
  }
  const std::vector<std::string> hosts = platform::split_host_list(p.bypass);
  std::vector<const char*> ignore;
  for (const std::string& host : hosts) ignore.push_back(host.c_str());
  ignore.push_back(nullptr);
  const std::string all = p.all.empty() ? "" : proxy_uri(h, p.all_from, p.all, kOtherLoads);
  WebKitNetworkProxySettings* settings =
      webkit_network_proxy_settings_new(all.empty() ? nullptr : all.c_str(), ignore.data());
  if (!settings) {
    // The web view's URL parser is stricter than libcurl's in places.
    warn_unusable(h, p.all_from, p.all, "la ventana no lo admite", kOtherLoads);
    settings = webkit_network_proxy_settings_new(kRefusingProxy, ignore.data());
  }
  if (!p.http.empty())
    webkit_network_proxy_settings_add_proxy_for_scheme(
        settings, "http", proxy_uri(h, p.http_from, p.http, "direcciones http de fuera").c_str());
  if (!p.https.empty())
    webkit_network_proxy_settings_add_proxy_for_scheme(
        settings, "https", proxy_uri(h, p.https_from, p.https, "direcciones https de fuera").c_str());
  webkit_website_data_manager_set_network_proxy_settings(h.data_manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

}  // namespace host
