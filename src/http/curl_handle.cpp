#include "http/curl_handle.h"

#include "platform/proxy.h"

namespace http::detail {

CurlHandle::CurlHandle(const std::string& url, std::chrono::milliseconds connect_timeout,
                       long max_redirects)
    : url_(url) {
  api_ = curl_api(&load_error_);
  if (!api_) return;
  h_ = api_->easy_init();
  if (!h_) return;
  set(CURLOPT_URL, url_.c_str());
  set(CURLOPT_ERRORBUFFER, errbuf_);
  // Signals would be process-wide; time-outs on worker threads must not use them.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, max_redirects);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  // A no-proxy list set on the handle replaces the one libcurl would read,
  // so the user's list goes into it: the user's hosts stay off the proxy,
  // and so does this machine.
  set(CURLOPT_NOPROXY, platform::environment_proxies().bypass.c_str());  // libcurl keeps a copy
}

CurlHandle::~CurlHandle() {
  if (h_) api_->easy_cleanup(h_);
}

long CurlHandle::status() const {
  long code = 0;
  api_->easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::string CurlHandle::status_text() const {
  char* effective = nullptr;
  api_->easy_getinfo(h_, CURLINFO_EFFECTIVE_URL, &effective);
  long redirects = 0;
  api_->easy_getinfo(h_, CURLINFO_REDIRECT_COUNT, &redirects);
  std::string text = effective ? effective : url_;
  text += ": status code " + std::to_string(status());
  if (redirects > 0) text += " (redirected from " + url_ + ")";
  return text;
}

std::string CurlHandle::failure() const {
  std::string text = "no se pudo crear la solicitud HTTP";
  if (!load_error_.empty()) text += ": " + load_error_;
  return text;
}

std::string CurlHandle::error_text(CURLcode code) const {
  if (errbuf_[0] != '\0') return errbuf_;
  return api_->easy_strerror(code);
}

}  // namespace http::detail
