// The asset set served at the host's own origin, tessaryn://localhost/.
#include "host/gtk/host_gtk.h"

namespace host {

namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            std::string_view content_type) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Pages that read the answer's headers (fetch) see the type there too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void not_found(WebKitURISchemeRequest* request) {
  respond(request, 404, "Not Found", "404 Not Found\n", "text/plain; charset=utf-8");
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  Host& h = *static_cast<Host*>(data);
  auto origin = parse_origin(webkit_uri_scheme_request_get_uri(request));
  if (!origin || origin->host != kSchemeHost) return not_found(request);
  // The root may come with an empty path.
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string path = raw ? raw : "";
  if (path.empty() || path == "/") path = "/" + h.window_config.start_page;
  gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr);
  if (!decoded) return not_found(request);
  const std::string key = decoded;
  g_free(decoded);
  // Decompressed for this answer only; the bytes go with the response.
  auto file = context::get_asset(*h.ctx.assets, key);
  if (!file) return not_found(request);
  respond(request, 200, "OK", std::move(*file), context::asset_content_type(key));
}

}  // namespace

void scheme_register(Host& h) {
  webkit_web_context_register_uri_scheme(h.web_context, kScheme, on_request, &h, nullptr);
}

}  // namespace host
