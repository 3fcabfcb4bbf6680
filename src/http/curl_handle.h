#pragma once
// Internal to the HTTP client: one libcurl easy handle with the settings every
// request shares, and the texts of its failures.
#include <curl/curl.h>

#include <chrono>
#include <string>

#include "http/curl_api.h"

namespace http::detail {

class CurlHandle {
 public:
  // Opens libcurl once per process, then makes a handle for `url`
  // with the shared settings: no signals, redirects followed up to
  // `max_redirects`, the connect limit, loopback never through a proxy and
  // the user's no-proxy list in force.
  CurlHandle(const std::string& url, std::chrono::milliseconds connect_timeout, long max_redirects);
  ~CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;

  CURL* get() const { return h_; }
  bool ok() const { return h_ != nullptr; }
  // Why there is no handle.
  std::string failure() const;
  const CurlApi& api() const { return *api_; }

  template <typename V>
  void set(CURLoption option, V value) const {
    api_->easy_setopt(h_, option, value);
  }
  CURLcode perform() const { return api_->easy_perform(h_); }

  // The status of the last answer received; 0 when none came.
  long status() const;
  // "<answered address>: status code <n>", plus " (redirected from <url>)"
  // when the answer came after a redirect.
  std::string status_text() const;
  // libcurl's description of a failed transfer.
  std::string error_text(CURLcode code) const;

 private:
  const CurlApi* api_ = nullptr;
  std::string load_error_;
  CURL* h_ = nullptr;
  std::string url_;
  char errbuf_[CURL_ERROR_SIZE] = {};
};

}  // namespace http::detail
