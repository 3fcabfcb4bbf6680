/*
 * Computes the per-user data folder from an environment lookup, with one rule for backslash-joined
 * Windows paths and one for slash-joined POSIX paths. data_dir applies the POSIX rule to the real
 * environment and the configured folder name.
 */
#include "shell/data_dir.h"

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shell/config.h"

namespace shell {
namespace {

using platform::join_with_separator;

// A value that is not valid text counts as unset.
std::optional<std::string> usable(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || !platform::valid_utf8(*v)) return std::nullopt;
  return v;
}

}  // namespace

std::string data_dir_windows(const EnvLookup& env, const std::string& dir_name) {
  std::string base;
  if (auto appdata = usable(env, "APPDATA")) {
    base = *appdata;
  } else if (auto profile = usable(env, "USERPROFILE")) {
    base = join_with_separator(join_with_separator(*profile, "AppData", '\\'), "Roaming", '\\');
  } else {
    base = join_with_separator(join_with_separator(".", "AppData", '\\'), "Roaming", '\\');
  }
  return join_with_separator(base, dir_name, '\\');
}

std::string data_dir_posix(const EnvLookup& env, const std::string& dir_name) {
  std::string base;
  auto non_empty = [&](std::string_view name) -> std::optional<std::string> {
    auto v = usable(env, name);
    // An empty XDG_DATA_HOME or HOME falls through to the next choice, while an empty APPDATA is
    // still taken as the base.
    if (v && v->empty()) return std::nullopt;
    return v;
  };
  if (auto appdata = usable(env, "APPDATA")) {
    base = *appdata;
  } else if (auto xdg = non_empty("XDG_DATA_HOME")) {
    base = *xdg;
  } else if (auto home = non_empty("HOME")) {
    base = join_with_separator(join_with_separator(*home, ".local", '/'), "share", '/');
  } else {
    base = join_with_separator(join_with_separator(".", ".local", '/'), "share", '/');
  }
  return join_with_separator(base, dir_name, '/');
}

std::string data_dir() {
  return data_dir_posix([](std::string_view name) { return platform::env::get(name); },
                        app_config().dataDirName);
}

}  // namespace shell
