#include "http/curl_handle.h"

#include <mutex>

namespace http::detail {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlHandle::CurlHandle(const std::string& url, std::chrono::milliseconds connect_timeout,
                       long max_redirects)
    : url_(url) {
  global_init_once();
  h_ = curl_easy_init();
  if (!h_) return;
  curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(h_, CURLOPT_ERRORBUFFER, errbuf_);
  // Signals would be process-wide; time-outs on worker threads must not use them.
  curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h_, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(h_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  // A proxy set in the environment must never see traffic meant for this machine.
  curl_easy_setopt(h_, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
}

CurlHandle::~CurlHandle() {
  if (h_) curl_easy_cleanup(h_);
}

long CurlHandle::status() const {
  long code = 0;
  curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::string CurlHandle::status_text() const {
  char* effective = nullptr;
  curl_easy_getinfo(h_, CURLINFO_EFFECTIVE_URL, &effective);
  long redirects = 0;
  curl_easy_getinfo(h_, CURLINFO_REDIRECT_COUNT, &redirects);
  std::string text = effective ? effective : url_;
  text += ": status code " + std::to_string(status());
  if (redirects > 0) text += " (redirected from " + url_ + ")";
  return text;
}

std::string CurlHandle::error_text(CURLcode code) const {
  if (errbuf_[0] != '\0') return errbuf_;
  return curl_easy_strerror(code);
}

}  // namespace http::detail
