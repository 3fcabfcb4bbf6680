#include "platform/url.h"

#include <glib.h>

namespace platform {

Result<UrlParts> parse_url(const std::string& url) {
  GError* fault = nullptr;
  GUri* u = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &fault);
  if (!u) {
    std::string message = fault ? fault->message : std::string();
    g_clear_error(&fault);
    return error(std::move(message));
  }
  UrlParts parts;
  parts.scheme = g_uri_get_scheme(u);  // GLib lower-cases it
  const char* host = g_uri_get_host(u);
  parts.host = host ? host : "";
  parts.port = g_uri_get_port(u);
  g_uri_unref(u);
  return parts;
}

}  // namespace platform
