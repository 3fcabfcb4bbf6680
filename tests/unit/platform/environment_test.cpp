#include "platform/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/proxy.h"

extern char** environ;

namespace {

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// A child sees the launcher's own variables in their order, then what was
// set later and the child's own additions, each in the order it was first
// set; a value set again, by the record or by an addition, keeps its place.
TEST(Environment, ChildrenGetTheVariablesInTheOrderTheyWereSet) {
  std::vector<std::string> own;
  for (char** e = environ; e && *e; ++e)
    if (std::find(own.begin(), own.end(), name_of(*e)) == own.end()) own.push_back(name_of(*e));
  ASSERT_FALSE(own.empty());
  const auto first_value = platform::env::get(own.front());
  platform::env::set("TESSARYN_Z_FIRST", "1");
  platform::env::set("TESSARYN_A_SECOND", "2");
  platform::env::set("TESSARYN_Z_FIRST", "set again");
  platform::env::set(own.front(), "replaced in place");

  platform::Command c;
  c.program = "env";
  c.out = platform::Stdio::Pipe;
  c.env = {{"TESSARYN_M_ADDED", "3"}, {"TESSARYN_B_ADDED", "4"}, {"TESSARYN_A_SECOND", "added again"}};
  auto r = platform::run_captured(c);
  platform::env::unset("TESSARYN_Z_FIRST");
  platform::env::unset("TESSARYN_A_SECOND");
  platform::env::set(own.front(), first_value.value_or(""));
  ASSERT_TRUE(r.ok()) << r.error();

  std::vector<std::string> seen;
  std::istringstream lines(r->out);
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  std::vector<std::string> expected;
  for (const std::string& name : own) expected.push_back(name + "=" + platform::env::get(name).value_or(""));
  expected.front() = own.front() + "=replaced in place";
  for (const char* entry : {"TESSARYN_Z_FIRST=set again", "TESSARYN_A_SECOND=added again", "TESSARYN_M_ADDED=3",
                            "TESSARYN_B_ADDED=4"})
    expected.push_back(entry);
  EXPECT_EQ(seen, expected);
}


// The lists a child gets so that this machine stays direct for it, whichever
// spelling its clients read: the user's entries of both, then this machine.
TEST(ChildNoProxy, ThisMachineDirectInBothSpellingsOnlyWhenAProxyIsNamed) {
  constexpr const char* kThisMachine = "127.0.0.1,localhost,::1,[::1]";
  struct Case {
    platform::env::Vars vars;
    const char* list;  // nullptr: both lists are left as they are
  };
  const Case cases[] = {
      {{}, nullptr},
      {{{"PATH", "/bin"}, {"no_proxy", "corp.example"}}, nullptr},
      // Set to nothing is unset; other *_proxy names are no HTTP proxy.
      {{{"http_proxy", ""}, {"HTTPS_PROXY", ""}, {"ftp_proxy", "p:21"}}, nullptr},
      {{{"http_proxy", "http://p:3128"}}, kThisMachine},
      // The upper case counts too: Python's and Go's clients read it.
      {{{"HTTP_PROXY", "http://p:3128"}}, kThisMachine},
      {{{"HTTPS_PROXY", "http://p:3128"}, {"no_proxy", ""}, {"NO_PROXY", ""}}, kThisMachine},
      {{{"ALL_PROXY", "socks5h://p:1080"}, {"no_proxy", "corp.example .lan"}},
       "corp.example,.lan,127.0.0.1,localhost,::1,[::1]"},
      {{{"all_proxy", "http://p:3128"}, {"no_proxy", "a.example,localhost"}, {"NO_PROXY", "b.example, a.example"}},
       "a.example,localhost,b.example,127.0.0.1,::1,[::1]"},
      {{{"https_proxy", "http://p:3128"}, {"NO_PROXY", "*"}}, "*"},
  };
  for (const Case& c : cases) {
    const platform::env::Vars got = platform::child_no_proxy(c.vars);
    SCOPED_TRACE(c.list ? c.list : "(none)");
    if (!c.list) {
      EXPECT_TRUE(got.empty()) << got.front().first << "=" << got.front().second;
    } else {
      EXPECT_EQ(got, (platform::env::Vars{{"no_proxy", c.list}, {"NO_PROXY", c.list}}));
    }
  }
}

// What a real child receives: with a proxy in the record or in the child's
// own additions, both lists; without, the lists exactly as they were.
TEST(ChildNoProxy, EveryChildIsStartedWithTheListsOfItsOwnEnvironment) {
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                         "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : names) {
    saved.emplace_back(name, platform::env::get(name));
    platform::env::unset(name);
  }
  auto child_lists = [](const platform::env::Vars& additions) {
    platform::Command c;
    c.program = "env";
    c.out = platform::Stdio::Pipe;
    c.env = additions;
    auto r = platform::run_captured(c);
    std::vector<std::string> lists;
    if (!r.ok()) return std::vector<std::string>{"error: " + r.error()};
    std::istringstream lines(r->out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("no_proxy=", 0) == 0 || line.rfind("NO_PROXY=", 0) == 0) lists.push_back(line);
    return lists;
  };
  using V = std::vector<std::string>;
  platform::env::set("no_proxy", "corp.example");
  EXPECT_EQ(child_lists({}), V{"no_proxy=corp.example"});
  EXPECT_EQ(child_lists({{"HTTP_PROXY", "http://127.0.0.1:9"}}),
            (V{"no_proxy=corp.example,127.0.0.1,localhost,::1,[::1]", "NO_PROXY=corp.example,127.0.0.1,localhost,::1,[::1]"}));
  platform::env::set("https_proxy", "http://127.0.0.1:9");
  platform::env::set("NO_PROXY", "");
  EXPECT_EQ(child_lists({}),
            (V{"no_proxy=corp.example,127.0.0.1,localhost,::1,[::1]", "NO_PROXY=corp.example,127.0.0.1,localhost,::1,[::1]"}));
  // A child whose own additions take the proxy away gets the lists as they are.
  EXPECT_EQ(child_lists({{"https_proxy", ""}}), (V{"no_proxy=corp.example", "NO_PROXY="}));
  for (const auto& [name, value] : saved) {
    if (value) platform::env::set(name, *value); else platform::env::unset(name);
  }
}

}  // namespace
