#pragma once
// Credentials kept out of what the launcher shows and writes: a proxy
// setting or an address can carry a user and a password, and libcurl quotes
// a proxy setting it cannot use as it was given.
#include <string>
#include <string_view>

namespace platform {

// `text` with the user and password of every address in it replaced by
// "user:***", whatever the scheme, also where the address would not parse
// (an unescaped '#' or '/' in a password), and of every "user:password@host"
// written without a scheme, as a proxy setting may be. The userinfo ends at
// the last '@' before the host; an '@' after a host[:port] (in a path, a
// query or a fragment) is left alone. An address ends at a blank or a quote.
std::string redact_credentials(std::string_view text);

}  // namespace platform
