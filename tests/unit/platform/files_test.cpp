#include "platform/files.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "unit/platform/proc_helpers.h"

namespace {

namespace fs = std::filesystem;

// A folder holding one file that says which folder it is.
void make_folder(const std::string& path, const std::string& which) {
  fs::create_directories(path + "/lib");
  std::ofstream(path + "/lib/which") << which;
}

std::optional<std::string> which(const std::string& path) {
  std::ifstream in(path + "/lib/which");
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What replace_folder leaves at each point where a crash may cut it short,
// and what the next start makes of it.
TEST(RepairReplacedFolder, PutsBackWhatACrashBetweenTheRenamesLeftAndRemovesTheRest) {
  const struct {
    const char* moment;
    const char* to;   // what `to` holds, "" for missing
    const char* old;  // what is set aside beside it, "" for nothing
    const char* after;
    bool put_back, removed;
  } cases[] = {
      {"no replacement under way", "engine", "", "engine", false, false},
      {"between the two renames", "", "engine", "engine", true, false},
      {"before the set-aside was moved away", "new engine", "engine", "new engine", false, true},
      {"nothing there yet", "", "", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    test_proc::TempDir dir;
    const std::string to = dir.path + "/runtime";
    if (*c.to) make_folder(to, c.to);
    if (*c.old) make_folder(to + ".old", c.old);
    const platform::FolderRepair done = platform::repair_replaced_folder(to);
    EXPECT_EQ(which(to).value_or(""), c.after);
    EXPECT_FALSE(fs::exists(to + ".old"));
    EXPECT_EQ(done.put_back, c.put_back ? to + ".old" : "");
    EXPECT_EQ(done.removed, c.removed ? to + ".old" : "");
  }
}

}  // namespace
