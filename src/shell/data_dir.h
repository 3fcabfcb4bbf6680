#pragma once
// The per-user data folder. Computed anew on every call; creates nothing.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The rule of the Windows build: APPDATA, else USERPROFILE\AppData\Roaming,
// else .\AppData\Roaming; then `dir_name`. Joined with "\".
std::string data_dir_windows(const EnvLookup& env, const std::string& dir_name);

// The rule of this build: APPDATA, else XDG_DATA_HOME, else HOME/.local/share,
// else ./.local/share; then `dir_name`. Joined with "/".
std::string data_dir_posix(const EnvLookup& env, const std::string& dir_name);

// The data folder of this run, from the environment record and the built-in
// configuration.
std::string data_dir();

}  // namespace shell
