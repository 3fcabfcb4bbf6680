#include "platform/url.h"

#include <glib.h>

namespace platform {

Result<UrlParts> parse_url(const std::string& url) {
  GError* fault = nullptr;
  // Relaxed and left encoded: addresses come as the web view keeps them,
  // with a stray '%' or an escape that is no UTF-8 (?x=100%&y=%FF), which the
  // strict mode refuses. Only scheme, host and port are read from them.
  GUri* u = g_uri_parse(url.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED), &fault);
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
  parts.path = g_uri_get_path(u);
  const char* query = g_uri_get_query(u);
  parts.query = query ? query : "";
  g_uri_unref(u);
  return parts;
}

}  // namespace platform
