#pragma once
// HTTP client over libcurl. Loopback requests never go through a proxy. Every
// call uses its own connection state, so any thread may call at any time.
//
// A request that fails, and an answer of 400 or more, is an error text. The
// text of such an answer is the answered address, ": status code " and the
// status, plus " (redirected from <first address>)" after a redirect.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace http {

struct Response {
  long status = 0;
  std::optional<std::string> body;  // nothing when it could not be read or passed max_body
};

struct GetOptions {
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds total_timeout{0};  // 0: no limit on the whole request
  bool read_body = true;
  std::size_t max_body = 10 * 1024 * 1024;
};

// GET, following redirects. A failed request, or an answer of 400 or more, is
// an error text; any other answer carries its status.
platform::Result<Response> get(const std::string& url, const GetOptions& options = {});

// Settings of a request whose answer body is handed over as it arrives.
struct StreamOptions {
  std::chrono::milliseconds connect_timeout{30000};
  // The body fails to read when less than one byte a second arrives for this
  // long; 0: no such limit. No limit is ever set on the whole request.
  std::chrono::seconds stall_timeout{0};
  std::string user_agent;  // empty: none sent
  long max_redirects = 10;
  std::size_t chunk_size = 64 * 1024;  // most bytes handed over at once
};

// How a streamed answer of status below 400 ended.
struct StreamEnd {
  long status = 0;
  // The address of every request made, in order: the one asked for, then
  // the target of each redirect that was followed.
  std::vector<std::string> addresses;
  // The body broke off (connection lost, stall limit): the client's text.
  std::optional<std::string> read_error;
  bool stopped = false;  // a handler asked to stop
};

// POST `body`; the answer body is cut into lines as it arrives. A line ends at
// LF, a CR right before the LF is dropped, and a last line without LF counts.
// `on_line` returns false to stop reading. An answer of 400 or more is an
// error text and its body is not read.
platform::Result<StreamEnd> post_lines(const std::string& url, const std::string& content_type,
                                       const std::string& body,
                                       const std::function<bool(std::string_view line)>& on_line,
                                       const StreamOptions& options = {});

// Handlers of a streamed GET. Each returns false to stop the transfer.
struct DownloadHandlers {
  // Once, before any chunk, when the answer's status is below 400, with the
  // raw text of its Content-Length header.
  std::function<bool(const std::optional<std::string>& content_length)> on_answer;
  std::function<bool(std::string_view chunk)> on_chunk;
};

// GET, following redirects, with the body handed over in chunks of at most
// `options.chunk_size` bytes. TLS peers are verified.
platform::Result<StreamEnd> get_stream(const std::string& url, const DownloadHandlers& handlers,
                                       const StreamOptions& options = {});

}  // namespace http
