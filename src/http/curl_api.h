#pragma once
// Internal to the HTTP client: libcurl, opened on the first request. Linked
// in, it and the libraries it pulls in (TLS, LDAP, SSH, RTMP) would be
// loaded before main and delay every start; no request is made before the
// window is up.
#include <curl/curl.h>

#include <string>

namespace http::detail {

struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_header) easy_header;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// Opened and initialised once per process; nullptr when libcurl cannot be
// opened, with the reason in `why`.
const CurlApi* curl_api(std::string* why);

}  // namespace http::detail
