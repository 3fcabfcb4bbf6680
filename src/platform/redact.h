#pragma once
// Credentials kept out of what the launcher shows and writes: a proxy
// setting or an address can carry a user and a password, and libcurl quotes
// a proxy setting it cannot use as it was given.
#include <string>
#include <string_view>

namespace platform {

// `text` with the user and password of every address in it replaced by
// "user:***", whatever the scheme, and of every "user:password@host" written
// without a scheme, as a proxy setting may be, wherever it stands in a token;
// what stands around them stays. The userinfo ends at the last '@' that a
// host[:port] follows, so a password that holds '@', '#' or '/' goes whole;
// an '@' after a host[:port] (in a path, a query or a fragment) is left
// alone. An address ends at a blank or a quote, but a quote that begins with
// one is taken whole, blanks and tabs included, as libcurl quotes a proxy
// setting it cannot use. Linear in the length of `text`.
std::string redact_credentials(std::string_view text);

}  // namespace platform
