/*
 * The record is built from `environ` on first use and kept in a Record that is never destroyed.
 * Its mutex guards every get, set and unset. block holds the lock only to copy the entries;
 * merging additions, proxy settings and building strings all happen unlocked. find_program reads
 * PATH through get, so it sees the record's PATH rather than the live process environment.
 */
#include "platform/environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/proxy.h"

extern char** environ;

namespace platform::env {
namespace {

// NAME=VALUE pairs in the order they were first set; a value set again
// keeps its place. Children get them in that order.
using Entries = std::vector<std::pair<std::string, std::string>>;

Entries::iterator find(Entries& entries, std::string_view name) {
  return std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
}

// An existing name keeps its place: setting A, then B, then A again leaves the order A, B.
void put(Entries& entries, std::string_view name, std::string value) {
  auto it = find(entries, name);
  if (it != entries.end()) {
    it->second = std::move(value);
  } else {
    entries.emplace_back(std::string(name), std::move(value));
  }
}

struct Record {
  std::mutex mu;
  Entries vars;
};

Record& record() {
  // The static initializer runs once even when several threads arrive first. The Record is never
  // deleted, so threads may still use it while the process exits.
  static Record* r = [] {
    auto* rec = new Record;
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      // Entries with no '=' or with an empty name are skipped.
      if (eq == std::string_view::npos || eq == 0) continue;
      // The first of two entries with one name is the one getenv sees.
      if (find(rec->vars, kv.substr(0, eq)) == rec->vars.end())
        rec->vars.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    return rec;
  }();
  return *r;
}

bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
  auto& r = record();
  std::lock_guard lock(r.mu);
  auto it = find(r.vars, name);
  if (it == r.vars.end()) return std::nullopt;
  return it->second;
}

void set(std::string_view name, std::string value) {
  auto& r = record();
  std::lock_guard lock(r.mu);
  put(r.vars, name, std::move(value));
}

void unset(std::string_view name) {
  auto& r = record();
  std::lock_guard lock(r.mu);
  auto it = find(r.vars, name);
  if (it != r.vars.end()) r.vars.erase(it);
}

std::vector<std::string> block(const Vars& additions) {
  Entries vars;
  {
    auto& r = record();
    std::lock_guard lock(r.mu);
    vars = r.vars;
  }
  for (const auto& [k, v] : additions) put(vars, k, v);
  // Applied after the additions, so a proxy given only in `additions` also gets its no_proxy
  // entries.
  for (auto& [k, v] : child_no_proxy(vars)) put(vars, k, std::move(v));
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

char path_list_separator() { return ':'; }

std::optional<std::string> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Returned without checking that the file exists.
  if (name.find('/') != std::string_view::npos) return std::string(name);
  auto path = get("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(*path);
  while (true) {
    auto sep = rest.find(path_list_separator());
    std::string_view dir = rest.substr(0, sep);
    // An empty entry means the current folder, as for execvp.
    std::string candidate = dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
    // The "./" prefix keeps a slash in the result, so the answer passed back to find_program
    // returns unchanged. With PATH "::/usr/bin", a "tool" in the current folder gives "./tool".
    if (is_executable_file(candidate)) return dir.empty() ? "./" + candidate : candidate;
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return std::nullopt;
}

}  // namespace platform::env
