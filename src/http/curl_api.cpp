/*
 * Loads the libcurl functions the client needs from the shared library by name, then runs
 * curl_global_init once per process and keeps whether it succeeded.
 */
#include "http/curl_api.h"

#include <mutex>

#include "platform/shared_library.h"

namespace http::detail {

const CurlApi* curl_api(std::string* why) {
  static const char* const names[] = {"curl_global_init",   "curl_easy_init",    "curl_easy_setopt",
                                      "curl_easy_perform",  "curl_easy_getinfo", "curl_easy_header",
                                      "curl_easy_strerror", "curl_easy_cleanup", "curl_slist_append",
                                      "curl_slist_free_all"};
  const CurlApi* api = platform::load_api<CurlApi>(TESSARYN_CURL_SONAME, names, why);
  if (!api) return nullptr;
  static bool initialised = false;
  static std::once_flag once;
  std::call_once(once, [&] { initialised = api->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  // A failed curl_global_init is never retried, because the once flag has already fired, so every
  // later call also returns nullptr.
  if (!initialised) {
    if (why) *why = "curl_global_init failed";
    return nullptr;
  }
  return api;
}

}  // namespace http::detail
