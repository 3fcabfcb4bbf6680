#include "platform/redact.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/url.h"

namespace platform {
namespace {

constexpr std::string_view kMask = "user:***";
constexpr size_t npos = std::string_view::npos;

// A stretch of the text that is a user and password, [first, second).
using Secret = std::pair<size_t, size_t>;

bool is_quote(char c) { return c == '\'' || c == '"' || c == '`'; }

bool ends_token(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || is_quote(c) || c == '<' || c == '>';
}

bool blank(char c) { return c == ' ' || c == '\t'; }

bool host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
}

bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)); }

// What a user name without a scheme is made of: no separator of a list or an
// assignment, so that "http_proxy=alice:pw@host" keeps "http_proxy=".
bool user_char(char c) { return host_char(c) || c == '!' || c == '$' || c == '&' || c == '*' || c == '+'; }

bool starts_user(std::string_view s, size_t i, size_t begin) {
  return user_char(s[i]) && (i == begin || std::strchr("=,;([{", s[i - 1]) != nullptr);
}

// Where the host (a name, an address, a bracketed IPv6 address or nothing)
// and optional port that begin at `i` end, or npos when none stands there.
// Each scan stops at the next '@', so that trying every '@' of a text in turn
// costs one pass.
size_t host_port_end(std::string_view s, size_t i, size_t end) {
  if (i < end && s[i] == '[') {
    for (++i; i < end && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == ':' || s[i] == '.' ||
                          s[i] == '%');
         ++i) {
    }
    if (i == end || s[i] != ']') return npos;
    ++i;
  } else {
    while (i < end && host_char(s[i])) ++i;
  }
  if (i < end && s[i] == ':') {
    for (++i; i < end && digit(s[i]); ++i) {
    }
  }
  if (i == end) return i;
  if (host_char(s[i]) || s[i] == ':' || s[i] == '@' || s[i] == '[') return npos;
  return i;
}

// The last '@' in [begin, end) that a host[:port] follows: where a userinfo
// ends, even when its password holds '@', '#' or '/'. npos when none.
size_t last_host_at(std::string_view s, size_t begin, size_t end) {
  size_t found = npos;
  for (size_t i = begin; i < end; ++i) {
    if (s[i] == '@' && host_port_end(s, i + 1, end) != npos) found = i;
  }
  return found;
}

// An address's authority and what follows it, [begin, end): the userinfo, if
// any. What comes before the first '/', '?' or '#' is the authority unless it
// is no host[:port] while an '@' follows: then one of those characters
// stands unescaped in the password.
void find_userinfo(std::string_view s, size_t begin, size_t end, std::vector<Secret>& out) {
  size_t head = begin;
  bool at_in_head = false;
  for (; head < end && s[head] != '/' && s[head] != '?' && s[head] != '#'; ++head) at_in_head |= s[head] == '@';
  if (!at_in_head && host_port_end(s, begin, head) == head) return;
  size_t at = last_host_at(s, begin, end);
  if (at == npos) {
    const std::string_view part = s.substr(begin, end - begin);
    const size_t last = part.rfind('@');
    if (last == npos) return;
    at = begin + last;
  }
  out.emplace_back(begin, at);
}

// "user:password@host" written without a scheme, as a proxy setting may be:
// only a user with a password, so that a mail address or user@host stays as
// it is. `anchored`: only one that begins the stretch.
void find_bare_credential(std::string_view s, size_t begin, size_t end, bool anchored, std::vector<Secret>& out) {
  const size_t at = last_host_at(s, begin, end);
  if (at == npos) return;
  for (size_t i = begin; i < at;) {
    if (!starts_user(s, i, begin)) {
      if (anchored) return;
      ++i;
      continue;
    }
    size_t run = i;
    while (run < at && user_char(s[run])) ++run;
    // In a quote, "Error: bob@host" is text: a password begins with no blank.
    if (run < at && s[run] == ':' && !(anchored && blank(s[run + 1]))) {
      out.emplace_back(i, at);
      return;
    }
    if (anchored) return;
    i = run;
  }
}

// Every secret in the token [begin, end): the addresses it holds, each from
// its "://" to the next address's scheme, and what stands before the first.
void find_in_token(std::string_view s, size_t begin, size_t end, bool anchored, std::vector<Secret>& out) {
  size_t segment = begin;  // where the text not yet looked at begins
  bool in_address = false;
  size_t from = begin;
  while (true) {
    const size_t found = s.substr(0, end).find("://", from);
    size_t scheme = found;
    if (found != npos) {
      while (scheme > segment && scheme_char(s[scheme - 1])) --scheme;
      if (scheme == found) {  // "://" with no scheme before it
        from = found + 1;
        continue;
      }
    }
    const size_t stop = found == npos ? end : scheme;
    if (in_address) {
      find_userinfo(s, segment, stop, out);
    } else if (stop > segment) {
      find_bare_credential(s, segment, stop, anchored, out);
    }
    if (found == npos) return;
    if (anchored && !in_address && scheme != begin) return;  // only what begins the quote
    segment = from = found + 3;
    in_address = true;
  }
}

// Credentials in tokens: runs between blanks and quotes.
void find_in_tokens(std::string_view s, std::vector<Secret>& out) {
  for (size_t i = 0; i < s.size();) {
    if (ends_token(s[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < s.size() && !ends_token(s[end])) ++end;
    find_in_token(s, i, end, false, out);
    i = end;
  }
}

// libcurl quotes a proxy setting it cannot use as it was given, blanks and
// tabs included; the quote is one token then, its secret from its start.
void find_in_quotes(std::string_view s, std::vector<Secret>& out) {
  bool unclosed[256] = {};
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char q = static_cast<unsigned char>(s[i]);
    if (!is_quote(s[i]) || unclosed[q]) continue;
    const size_t close = s.find(s[i], i + 1);
    if (close == npos) {
      unclosed[q] = true;
      continue;
    }
    const std::string_view inner = s.substr(i + 1, close - i - 1);
    if (std::any_of(inner.begin(), inner.end(), blank)) find_in_token(s, i + 1, close, true, out);
    i = close;
  }
}

}  // namespace

std::string redact_credentials(std::string_view text) {
  // Most lines hold no '@' at all, a pull's thousands among them.
  if (text.find('@') == npos) return std::string(text);
  std::vector<Secret> secrets;
  find_in_tokens(text, secrets);
  const size_t from_tokens = secrets.size();
  find_in_quotes(text, secrets);
  std::inplace_merge(secrets.begin(), secrets.begin() + static_cast<std::ptrdiff_t>(from_tokens), secrets.end());

  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  for (size_t k = 0; k < secrets.size();) {
    const size_t first = secrets[k].first;
    size_t last = secrets[k].second;
    for (++k; k < secrets.size() && secrets[k].first <= last; ++k) last = std::max(last, secrets[k].second);
    out += text.substr(done, first - done);
    out += kMask;
    done = last;
  }
  out += text.substr(done);
  return out;
}

}  // namespace platform
