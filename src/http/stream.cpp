#include <string>

#include "http/curl_handle.h"
#include "http/http.h"
#include "http/line_splitter.h"

namespace http {
namespace {

// One streamed transfer: the answer is checked before the first byte of its
// body is handed over.
struct Stream {
  const detail::CurlHandle* handle = nullptr;
  const DownloadHandlers* handlers = nullptr;
  bool answered = false;
  bool failed_status = false;
  bool stopped = false;
  std::vector<std::string> addresses;

  bool answer() {
    answered = true;
    if (!handlers->on_answer) return true;
    std::optional<std::string> length;
    struct curl_header* h = nullptr;
    // Request -1: the last answer, the one after every redirect.
    if (handle->api().easy_header(handle->get(), "Content-Length", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h) {
      length = h->value;
    }
    return handlers->on_answer(length);
  }
};

// The status line of each answer, redirects included, comes while libcurl's
// effective address is the one that answer belongs to.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<Stream*>(user);
  const size_t n = size * count;
  if (std::string_view(data, n).rfind("HTTP/", 0) == 0) {
    char* url = nullptr;
    s->handle->api().easy_getinfo(s->handle->get(), CURLINFO_EFFECTIVE_URL, &url);
    if (url && (s->addresses.empty() || s->addresses.back() != url)) s->addresses.emplace_back(url);
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<Stream*>(user);
  const size_t n = size * count;
  if (!s->answered) {
    if (s->handle->status() >= 400) {
      s->failed_status = true;
      return 0;
    }
    if (!s->answer()) {
      s->stopped = true;
      return 0;
    }
  }
  if (n == 0) return 0;
  if (s->handlers->on_chunk && !s->handlers->on_chunk(std::string_view(data, n))) {
    s->stopped = true;
    return 0;
  }
  return n;
}

void apply_stream_options(const detail::CurlHandle& handle, const StreamOptions& options) {
  if (!options.user_agent.empty()) handle.set(CURLOPT_USERAGENT, options.user_agent.c_str());
  if (options.stall_timeout.count() > 0) {
    // libcurl has no limit per single read; a low-speed limit of one byte a
    // second over the same span is the closest it offers.
    handle.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    handle.set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  }
  handle.set(CURLOPT_BUFFERSIZE, static_cast<long>(options.chunk_size));
  handle.set(CURLOPT_SSL_VERIFYPEER, 1L);
  handle.set(CURLOPT_SSL_VERIFYHOST, 2L);
}

platform::Result<StreamEnd> run_stream(detail::CurlHandle& handle, const DownloadHandlers& handlers) {
  Stream s;
  s.handle = &handle;
  s.handlers = &handlers;
  handle.set(CURLOPT_WRITEFUNCTION, on_body);
  handle.set(CURLOPT_WRITEDATA, &s);
  handle.set(CURLOPT_HEADERFUNCTION, on_header);
  handle.set(CURLOPT_HEADERDATA, &s);
  const CURLcode rc = handle.perform();
  const long status = handle.status();
  if (s.failed_status || (!s.answered && status >= 400)) return platform::error(handle.status_text());
  StreamEnd end;
  end.status = status;
  end.addresses = std::move(s.addresses);
  if (s.stopped) {
    end.stopped = true;
    return end;
  }
  if (!s.answered) {
    // No body byte came: either no answer at all, or an answer whose body
    // was empty or broke off before its first byte.
    const bool got_answer = status >= 200 && (status < 300 || rc == CURLE_OK);
    if (!got_answer) return platform::error(handle.error_text(rc));
    if (!s.answer()) {
      end.stopped = true;
      return end;
    }
  }
  if (rc != CURLE_OK) end.read_error = handle.error_text(rc);
  return end;
}

}  // namespace

platform::Result<StreamEnd> post_lines(const std::string& url, const std::string& content_type,
                                       const std::string& body,
                                       const std::function<bool(std::string_view line)>& on_line,
                                       const StreamOptions& options) {
  detail::CurlHandle handle(url, options.connect_timeout, options.max_redirects);
  if (!handle.ok()) return platform::error(handle.failure());
  apply_stream_options(handle, options);
  handle.set(CURLOPT_POST, 1L);
  handle.set(CURLOPT_POSTFIELDS, body.data());
  handle.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  const std::string type_header = "Content-Type: " + content_type;
  struct curl_slist* headers = handle.api().slist_append(nullptr, type_header.c_str());
  // A body this small needs no "100 continue" round trip.
  headers = handle.api().slist_append(headers, "Expect:");
  handle.set(CURLOPT_HTTPHEADER, headers);

  detail::LineSplitter lines;
  bool caller_stopped = false;
  DownloadHandlers handlers;
  handlers.on_chunk = [&](std::string_view chunk) {
    if (!lines.feed(chunk, on_line)) caller_stopped = true;
    return !caller_stopped;
  };
  auto result = run_stream(handle, handlers);
  handle.api().slist_free_all(headers);
  if (!result.ok()) return result;
  // A last line without LF counts when the stream ended cleanly; a piece cut
  // off by a broken connection is no line.
  if (!caller_stopped && !result->read_error && !lines.flush_last_line(on_line)) result->stopped = true;
  return result;
}

platform::Result<StreamEnd> get_stream(const std::string& url, const DownloadHandlers& handlers,
                                       const StreamOptions& options) {
  detail::CurlHandle handle(url, options.connect_timeout, options.max_redirects);
  if (!handle.ok()) return platform::error(handle.failure());
  apply_stream_options(handle, options);
  handle.set(CURLOPT_HTTPGET, 1L);
  return run_stream(handle, handlers);
}

}  // namespace http
