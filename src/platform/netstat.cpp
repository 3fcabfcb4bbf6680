/*
 * Turns netstat's text into sorted pids. The output is first made valid UTF-8, then cut into
 * lines, and each line is split into tokens at Unicode white space. A line is kept only when one
 * token is LISTENING, its second token ends in the port, and its last token reads as a pid. A
 * std::set gathers the pids, so duplicates fold and the order is ascending.
 */
#include "platform/netstat.h"

#include <set>
#include <string>

#include "platform/text.h"

namespace platform {
namespace {

// The Unicode White_Space property.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Runs of white space close a token, so leading, trailing or repeated spaces give no empty tokens.
// `start` is npos between tokens. For example, "  TCP  a" gives "TCP" and "a".
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < line.size()) {
    const size_t at = i;
    const Utf8Char ch = utf8_char_at(line, i);
    i += ch.length;
    const bool ws = white_space(ch.code_point);
    if (ws && start != std::string_view::npos) {
      out.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!ws && start == std::string_view::npos) {
      start = at;
    }
  }
  // A token running to the end of the line has no white space after it to close it.
  if (start != std::string_view::npos) out.push_back(line.substr(start));
  return out;
}

// An optional '+', then ASCII digits only, at most 4294967295; 0 otherwise.
Pid read_pid(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return 0;
  unsigned long long v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so "4294967296" returns 0 at its last digit before v can grow
    // further.
    if (v > 0xFFFFFFFFull) return 0;
  }
  return static_cast<Pid>(v);
}

}  // namespace

std::vector<Pid> netstat_listeners(std::string_view output, std::uint16_t port) {
  const std::string text = utf8_lossy(output);
  const std::string port_text = std::to_string(port);
  std::set<Pid> owners;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    // A '\r' left on an unterminated last line is white space to tokens() anyway.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    auto t = tokens(line);
    if (t.size() < 5) continue;
    bool listening = false;
    for (auto tok : t) listening = listening || tok == "LISTENING";
    if (!listening) continue;
    // The local address, e.g. "[::]:8080". Taking the last ':' skips the colons inside IPv6
    // brackets. The port is compared as text, so "08080" does not match 8080.
    std::string_view local = t[1];
    auto colon = local.rfind(':');
    if (colon != std::string_view::npos) local.remove_prefix(colon + 1);
    if (local != port_text) continue;
    // Zero, the value for anything unreadable, is skipped.
    if (Pid pid = read_pid(t.back())) owners.insert(pid);
  }
  return std::vector<Pid>(owners.begin(), owners.end());
}

}  // namespace platform
