#include <gtest/gtest.h>

#include <filesystem>

#include "engine/discovery.h"
#include "engine_test_support.h"
#include "fakes/test_app.h"
#include "platform/process_tree.h"
#include "unit/platform/proc_helpers.h"

namespace fs = std::filesystem;

namespace {

// Paths are relative to a throwaway root, and file() writes "x" so the entry is a regular file.
struct Tree {
  fake::TempDir tmp;
  std::string root() const { return tmp.path; }
  std::string at(const std::string& rel) const { return tmp.path + "/" + rel; }
  void file(const std::string& rel) const { test::write_text(at(rel), "x"); }
  void dir(const std::string& rel) const { fs::create_directories(at(rel)); }
};

TEST(IsOllamaExe, RegularFilesNamedLikeTheEngine) {
  Tree t;
  // Only the exact name matches, in any letter case. An extension, a prefix, a suffix, or
  // non-ASCII bytes in place of a letter all fail.
  for (const char* name : {"ollama", "OLLAMA", "Ollama", "ollama.exe", "ollama2", "xollama",
                           "olla\xd0\xbc" "a"}) {
    t.file(name);
  }
  t.dir("d/ollama");
  // A link named like the engine matches when it leads to a regular file, while a dangling link or
  // a folder with that name does not.
  fs::create_symlink(t.at("ollama"), t.at("d/link"));
  fs::create_directories(t.at("e"));
  fs::create_symlink(t.at("ollama"), t.at("e/OLLAMA"));
  fs::create_symlink(t.at("nowhere"), t.at("d/OLLAMA"));
  struct Case {
    std::string path;
    bool match;
  };
  const Case cases[] = {
      {t.at("ollama"), true},        {t.at("OLLAMA"), true},       {t.at("Ollama"), true},
      {t.at("ollama.exe"), false},   {t.at("ollama2"), false},     {t.at("xollama"), false},
      {t.at("olla\xd0\xbc" "a"), false}, {t.at("d/ollama"), false}, {t.at("e/OLLAMA"), true},
      {t.at("d/OLLAMA"), false},     {t.at("missing/ollama"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::is_ollama_exe(c.path), c.match) << c.path;
}

TEST(FindOllamaExe, MissingFolderGivesNothing) {
  Tree t;
  EXPECT_EQ(engine::find_ollama_exe(t.at("runtime")), std::nullopt);
}

TEST(FindOllamaExe, FixedPlacesComeFirstInOrder) {
  Tree t;
  t.file("runtime/bin/ollama");
  t.file("runtime/Ollama/ollama");
  t.file("runtime/aaa/ollama");
  // Fixed places are tried in order: runtime/ollama, then runtime/bin/ollama, then
  // runtime/Ollama/ollama, all before any search, which is why adding runtime/ollama changes the
  // answer.
  EXPECT_EQ(engine::find_ollama_exe(t.at("runtime")), t.at("runtime/bin/ollama"));
  t.file("runtime/ollama");
  EXPECT_EQ(engine::find_ollama_exe(t.at("runtime")), t.at("runtime/ollama"));

  Tree u;
  u.file("runtime/Ollama/ollama");
  u.file("runtime/aaa/ollama");
  EXPECT_EQ(engine::find_ollama_exe(u.at("runtime")), u.at("runtime/Ollama/ollama"));
}

TEST(FindOllamaExe, SearchesFourLevelsBelowAndNoDeeper) {
  Tree found;
  found.file("runtime/a/b/c/d/OLLAMA");
  // d sits four levels below runtime and is found, while the e tree places the file one level
  // deeper and it is not.
  EXPECT_EQ(engine::find_ollama_exe(found.at("runtime")), found.at("runtime/a/b/c/d/OLLAMA"));

  Tree too_deep;
  too_deep.file("runtime/a/b/c/d/e/ollama");
  EXPECT_EQ(engine::find_ollama_exe(too_deep.at("runtime")), std::nullopt);
}

TEST(FindOllamaExe, AFolderNamedLikeTheExeIsNoMatch) {
  Tree t;
  t.file("runtime/x/ollama/readme");
  EXPECT_EQ(engine::find_ollama_exe(t.at("runtime")), std::nullopt);
  // A folder named like the engine is searched into instead of being taken as the binary.
  t.file("runtime/x/ollama/bin/ollama");
  EXPECT_EQ(engine::find_ollama_exe(t.at("runtime")), t.at("runtime/x/ollama/bin/ollama"));
}

TEST(FindOllamaExe, LinksAreFollowedAndLoopsEnd) {
  Tree t;
  t.file("elsewhere/pkg/ollama");
  t.dir("runtime");
  fs::create_symlink(t.at("elsewhere"), t.at("runtime/linked"));
  fs::create_symlink(t.at("gone"), t.at("runtime/dangling"));
  // The found path keeps the link's name instead of resolving to its target, and the dangling link
  // is passed over.
  EXPECT_EQ(engine::find_ollama_exe(t.at("runtime")), t.at("runtime/linked/pkg/ollama"));

  Tree loop;
  loop.dir("runtime/a");
  // This link back to runtime would make the search endless, yet it must still end and report
  // nothing.
  fs::create_symlink(loop.at("runtime"), loop.at("runtime/a/up"));
  EXPECT_EQ(engine::find_ollama_exe(loop.at("runtime")), std::nullopt);
}

TEST(FindOllamaExeRecursive, EveryEntryIsTestedBeforeAnySubfolder) {
  // Many subfolders that each hold a match, and one file in the folder
  // itself: whatever order the file system lists them in, the file wins.
  Tree t;
  // With 24 subfolders, it is unlikely that the listing puts the file first by chance.
  for (int i = 0; i < 24; ++i) t.file("p/sub" + std::to_string(i) + "/ollama");
  t.file("p/Ollama");
  EXPECT_EQ(engine::find_ollama_exe_recursive(t.at("p"), 5), t.at("p/Ollama"));
  // Depth 0 examines nothing, not even the folder's own entries.
  EXPECT_EQ(engine::find_ollama_exe_recursive(t.at("p"), 0), std::nullopt);
  // Depth 1 lists the folder alone.
  Tree only_below;
  only_below.file("p/sub/ollama");
  EXPECT_EQ(engine::find_ollama_exe_recursive(only_below.at("p"), 1), std::nullopt);
  EXPECT_EQ(engine::find_ollama_exe_recursive(only_below.at("p"), 2), only_below.at("p/sub/ollama"));
}

TEST(BinaryRunsVersion, ExitCodeDecides) {
  test::EnvRestore env;
  platform::ToolRuns runs;
  Tree t;
  test::place_engine(t.at("bin/ollama"));
  EXPECT_TRUE(engine::binary_runs_version(t.at("bin/ollama"), runs));
  // Any non-zero exit code fails the check.
  platform::env::set("STANDIN_OLLAMA_VERSION_EXIT", "3");
  EXPECT_FALSE(engine::binary_runs_version(t.at("bin/ollama"), runs));
  platform::env::unset("STANDIN_OLLAMA_VERSION_EXIT");
  EXPECT_FALSE(engine::binary_runs_version(t.at("missing/ollama"), runs));
  t.file("plain/ollama");  // not executable
  EXPECT_FALSE(engine::binary_runs_version(t.at("plain/ollama"), runs));
}

// The engine's --version asks the server at OLLAMA_HOST and waits for it; a
// user's value that names another machine must not reach the test, nor may
// the engine's own port, which a wedged engine may hold.
TEST(BinaryRunsVersion, AsksALoopbackPortWhereNothingListens) {
  test::EnvRestore env;
  platform::ToolRuns runs;
  Tree t;
  test::place_engine(t.at("bin/ollama"));
  // This user value points at another machine, and the check must replace it for the child it
  // starts.
  platform::env::set("OLLAMA_HOST", "192.0.2.7:11434");
  platform::env::set("STANDIN_OLLAMA_VERSION_HOST_LOG", t.at("asked"));
  EXPECT_TRUE(engine::binary_runs_version(t.at("bin/ollama"), runs));
  const std::string asked = test::read_text(t.at("asked"));
  ASSERT_EQ(asked.rfind("127.0.0.1:", 0), 0u) << asked;
  EXPECT_NE(asked, "127.0.0.1:11434\n");
  EXPECT_EQ(platform::env::get("OLLAMA_HOST"), std::optional<std::string>("192.0.2.7:11434")) << "for this child only";
}

// A version command that never ends is ended at the limit, with what it
// started, and counts as failed.
TEST(BinaryRunsVersion, ACommandThatNeverEndsIsEndedAtTheLimit) {
  test::EnvRestore env;
  fake::TestApp app;
  platform::ToolRuns runs;
  Tree t;
  test::place_engine(t.at("bin/ollama"));
  platform::env::set("STANDIN_OLLAMA_VERSION_HANG", "1");
  platform::env::set("STANDIN_OLLAMA_VERSION_PID_FILE", t.at("version.pids"));
  std::vector<std::chrono::milliseconds> asked;
  engine::Pauses cut = engine::Pauses::real();
  // The seam records the limit the check asks for and shortens it to 2500 ms, so the test does not
  // wait the full 30 s.
  cut.limit_for = [&](std::chrono::milliseconds limit) {
    asked.push_back(limit);
    // Long enough for the command to start its child on a loaded machine.
    return std::chrono::milliseconds(2500);
  };
  platform::ScopedSeam<engine::Pauses> seam(cut);

  EXPECT_FALSE(engine::binary_runs_version(t.at("bin/ollama"), runs));
  EXPECT_EQ(asked, std::vector<std::chrono::milliseconds>{std::chrono::seconds(30)});
  long version = 0, child = 0;
  std::istringstream(test::read_text(t.at("version.pids"))) >> version >> child;
  ASSERT_GT(child, 0);
  for (long pid : {version, child}) {
    // SIGKILL is sent; its delivery may take a moment.
    EXPECT_TRUE(test_proc::eventually([&] { return platform::process_gone(static_cast<platform::Pid>(pid)); },
                                      std::chrono::seconds(2)))
        << pid;
  }
  // The log names the shortened limit that was actually used, not the 30 s that was asked for.
  EXPECT_EQ(app.log_lines(), std::vector<std::string>{"binary_runs_version: " + t.at("bin/ollama") +
                                                      " --version no termino en 2500 ms; se detiene con su grupo de "
                                                      "procesos"});
}

TEST(BinaryRunsVersion, BareNameGoesThroughTheLaunchersPath) {
  test::EnvRestore env;
  platform::ToolRuns runs;
  Tree t;
  test::place_engine(t.at("tools/ollama"));
  // A bare name is resolved through PATH, first from a folder without the engine, then from one
  // that holds it.
  platform::env::set("PATH", t.at("empty"));
  EXPECT_FALSE(engine::binary_runs_version("ollama", runs));
  platform::env::set("PATH", t.at("empty") + ":" + t.at("tools"));
  EXPECT_TRUE(engine::binary_runs_version("ollama", runs));
}

}  // namespace
