#include "platform/environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

extern char** environ;

namespace platform::env {
namespace {

struct Record {
  std::mutex mu;
  // Ordered map: children get a stable, sorted environment.
  std::map<std::string, std::string, std::less<>> vars;
};

Record& record() {
  static Record* r = [] {
    auto* rec = new Record;
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      rec->vars.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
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
  auto it = r.vars.find(name);
  if (it == r.vars.end()) return std::nullopt;
  return it->second;
}

void set(std::string_view name, std::string value) {
  auto& r = record();
  std::lock_guard lock(r.mu);
  r.vars.insert_or_assign(std::string(name), std::move(value));
}

void unset(std::string_view name) {
  auto& r = record();
  std::lock_guard lock(r.mu);
  auto it = r.vars.find(name);
  if (it != r.vars.end()) r.vars.erase(it);
}

std::vector<std::string> block(const Vars& additions) {
  std::map<std::string, std::string, std::less<>> vars;
  {
    auto& r = record();
    std::lock_guard lock(r.mu);
    vars = r.vars;
  }
  for (const auto& [k, v] : additions) vars.insert_or_assign(k, v);
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

char path_list_separator() { return ':'; }

std::optional<std::string> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) return std::string(name);
  auto path = get("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(*path);
  while (true) {
    auto sep = rest.find(path_list_separator());
    std::string_view dir = rest.substr(0, sep);
    // An empty entry means the current folder, as for execvp.
    std::string candidate = dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
    if (is_executable_file(candidate)) return dir.empty() ? "./" + candidate : candidate;
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return std::nullopt;
}

}  // namespace platform::env
