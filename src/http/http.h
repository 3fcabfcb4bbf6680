#pragma once
// HTTP client over libcurl. Loopback requests never go through a proxy.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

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

}  // namespace http
