#include "platform/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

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

}  // namespace
