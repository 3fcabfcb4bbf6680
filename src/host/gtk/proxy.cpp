// The web view's proxies. Left to itself it takes those of the environment
// for every address, the backend's 127.0.0.1 included, so a user whose
// environment names a proxy got an error page in place of the editor. It
// now goes the way the launcher's own requests go.
#include <string>
#include <vector>

#include "host/gtk/host_gtk.h"
#include "platform/proxy.h"

namespace host {

void proxy_install(Host& h) {
  const platform::Proxies p = platform::environment_proxies();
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
  const std::string all = p.all.empty() ? "" : platform::glib_proxy_uri(p.all);
  WebKitNetworkProxySettings* settings =
      webkit_network_proxy_settings_new(all.empty() ? nullptr : all.c_str(), ignore.data());
  if (!p.http.empty())
    webkit_network_proxy_settings_add_proxy_for_scheme(settings, "http", platform::glib_proxy_uri(p.http).c_str());
  if (!p.https.empty())
    webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", platform::glib_proxy_uri(p.https).c_str());
  webkit_website_data_manager_set_network_proxy_settings(h.data_manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

}  // namespace host
