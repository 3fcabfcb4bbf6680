#include "platform/redact.h"

#include <cctype>

namespace platform {
namespace {

constexpr std::string_view kMask = "user:***";

bool ends_token(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '"' || c == '`' || c == '<' || c == '>';
}

bool host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
}

// `s` is a host (a name, an address, a bracketed IPv6 address or nothing)
// with an optional port of digits.
bool host_and_port(std::string_view s) {
  size_t i = 0;
  if (!s.empty() && s[0] == '[') {
    i = s.find(']');
    if (i == std::string_view::npos) return false;
    ++i;
  } else {
    while (i < s.size() && host_char(s[i])) ++i;
  }
  if (i == s.size()) return true;
  if (s[i] != ':') return false;
  for (++i; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Where the userinfo of the authority that begins `rest` ends: the position
// of its '@', or npos when it has none. What comes before the first '/', '?'
// or '#' is the authority, unless it is no host[:port] and an '@' follows:
// then one of those characters stands unescaped in the password.
size_t userinfo_end(std::string_view rest) {
  const std::string_view head = rest.substr(0, rest.find_first_of("/?#"));
  const size_t in_head = head.rfind('@');
  if (in_head != std::string_view::npos) return in_head;
  if (host_and_port(head)) return std::string_view::npos;
  return rest.rfind('@');
}

bool scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The next "://" in `token` at or after `from` that follows a scheme.
size_t next_address(std::string_view token, size_t from) {
  while (true) {
    const size_t at = token.find("://", from);
    if (at == std::string_view::npos || (at > 0 && scheme_char(token[at - 1]))) return at;
    from = at + 1;
  }
}

void redact_token(std::string_view token, std::string& out) {
  size_t address = next_address(token, 0);
  if (address == std::string_view::npos) {
    // A proxy setting without a scheme: only a user with a password, so that
    // a mail address or user@host stays as it is.
    const size_t at = userinfo_end(token);
    if (at != std::string_view::npos && token.substr(0, at).find(':') != std::string_view::npos) {
      out += kMask;
      out += token.substr(at);
    } else {
      out += token;
    }
    return;
  }
  size_t done = 0;
  while (address != std::string_view::npos) {
    const size_t start = address + 3;
    out += token.substr(done, start - done);
    done = start;
    const size_t at = userinfo_end(token.substr(start));
    if (at != std::string_view::npos) {
      out += kMask;
      done = start + at;
    }
    address = next_address(token, done);
  }
  out += token.substr(done);
}

}  // namespace

std::string redact_credentials(std::string_view text) {
  // Most lines hold no '@' at all, a pull's thousands among them.
  if (text.find('@') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (ends_token(text[i])) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && !ends_token(text[end])) ++end;
    redact_token(text.substr(i, end - i), out);
    i = end;
  }
  return out;
}

}  // namespace platform
