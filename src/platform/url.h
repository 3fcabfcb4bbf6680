#pragma once
// Reading absolute URLs (RFC 3986), with GLib's parser.
#include <string>

#include "platform/result.h"

namespace platform {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as written; empty when the URL names none
  int port = -1;       // -1 when the URL names none
  std::string path;    // as written, escapes and all
  std::string query;   // as written, without the '?'; empty when none
};

// A character that may follow the first letter of a URL's scheme.
inline bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// The parts of the absolute URL `url`; the parser's description of the fault
// when it is none. Lenient in what a browser keeps as it is (stray '%',
// escapes of any byte, spaces); strict in scheme, host and port.
Result<UrlParts> parse_url(const std::string& url);

}  // namespace platform
