#include "shell/data_dir.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/environment.h"
#include "shell/config.h"

namespace {

using Env = std::map<std::string, std::string>;

shell::EnvLookup lookup(const Env& env) {
  return [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DataDir, WindowsRule) {
  struct Case {
    Env env;
    std::string expected;
  } cases[] = {
      {{{"APPDATA", R"(C:\Users\u\AppData\Roaming)"}}, R"(C:\Users\u\AppData\Roaming\Tessaryn)"},
      {{{"APPDATA", R"(C:\Users\u\AppData\Roaming\)"}}, R"(C:\Users\u\AppData\Roaming\Tessaryn)"},
      {{{"USERPROFILE", R"(C:\Users\u)"}}, R"(C:\Users\u\AppData\Roaming\Tessaryn)"},
      {{}, R"(.\AppData\Roaming\Tessaryn)"},
      {{{"APPDATA", ""}, {"USERPROFILE", R"(C:\Users\u)"}}, "Tessaryn"},
      // A value that is not text counts as unset.
      {{{"APPDATA", "C:\\\xff"}, {"USERPROFILE", R"(C:\Users\u)"}}, R"(C:\Users\u\AppData\Roaming\Tessaryn)"},
      {{{"APPDATA", " D:\\x "}}, " D:\\x \\Tessaryn"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::data_dir_windows(lookup(c.env), "Tessaryn"), c.expected);
}

TEST(DataDir, PosixRule) {
  struct Case {
    Env env;
    std::string expected;
  } cases[] = {
      {{{"APPDATA", "/tmp/a"}, {"HOME", "/home/u"}}, "/tmp/a/Tessaryn"},
      {{{"APPDATA", "/tmp/a/"}}, "/tmp/a/Tessaryn"},
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data/Tessaryn"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/Tessaryn"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/Tessaryn"},
      {{{"HOME", "/home/\xc3"}}, "./.local/share/Tessaryn"},
      {{}, "./.local/share/Tessaryn"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::data_dir_posix(lookup(c.env), "Tessaryn"), c.expected);
}

TEST(DataDir, FollowsTheEnvironmentRecordOnEveryCall) {
  auto saved = platform::env::get("APPDATA");
  platform::env::set("APPDATA", "/tmp/one");
  EXPECT_EQ(shell::data_dir(), "/tmp/one/Tessaryn");
  platform::env::set("APPDATA", "/tmp/two");
  EXPECT_EQ(shell::data_dir(), "/tmp/two/Tessaryn");
  if (saved) platform::env::set("APPDATA", *saved); else platform::env::unset("APPDATA");
}

}  // namespace
