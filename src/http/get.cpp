/*
 * Runs one GET through a libcurl handle whose write callback, on_body, fills a Sink's body or
 * aborts by returning 0 with a flag saying why. get then weighs those flags, the libcurl code and
 * the status to return an error text, a bare status, or the status with its body.
 */
#include <string>

#include "http/curl_handle.h"
#include "http/http.h"

namespace http {
namespace {

struct Sink {
  const detail::CurlHandle* handle = nullptr;
  const GetOptions* options = nullptr;
  std::string body;
  bool failed_status = false;  // 400 or more: nothing of the body is wanted
  bool too_large = false;
  bool skip_body = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->handle->status() >= 400) {
    sink->failed_status = true;
    return 0;
  }
  if (!sink->options->read_body) {
    // The status is all that was asked for; leave the rest unread.
    sink->skip_body = true;
    return 0;
  }
  // Checked before appending: with max_body 10 and 8 bytes held, a 5-byte chunk gives 13 > 10, so
  // none of it is kept.
  if (sink->body.size() + n > sink->options->max_body) {
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

}  // namespace

platform::Result<Response> get(const std::string& url, const GetOptions& options) {
  detail::CurlHandle handle(url, options.connect_timeout, 10);
  if (!handle.ok()) return platform::error(handle.failure());
  Sink sink;
  sink.handle = &handle;
  sink.options = &options;
  handle.set(CURLOPT_HTTPGET, 1L);
  handle.set(CURLOPT_WRITEFUNCTION, on_body);
  handle.set(CURLOPT_WRITEDATA, &sink);
  if (options.total_timeout.count() > 0) {
    handle.set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  }
  const CURLcode rc = handle.perform();
  const long status = handle.status();
  // An error answer with an empty body never reaches on_body, hence the status check here; a 0
  // returned from on_body surfaces as CURLE_WRITE_ERROR.
  if (sink.failed_status || (status >= 400 && (rc == CURLE_OK || rc == CURLE_WRITE_ERROR))) {
    return platform::error(handle.status_text());
  }
  if (sink.skip_body) return Response{status, std::nullopt};
  if (sink.too_large) return Response{status, std::nullopt};
  if (rc != CURLE_OK) {
    // A body that broke off after a good status line still tells the status.
    if (status >= 100 && status < 300) return Response{status, std::nullopt};
    return platform::error(handle.error_text(rc));
  }
  if (!options.read_body) return Response{status, std::nullopt};
  return Response{status, std::move(sink.body)};
}

}  // namespace http
