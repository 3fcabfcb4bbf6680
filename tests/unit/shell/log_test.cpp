#include "shell/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "fakes/test_app.h"

namespace {

TEST(AppendLog, CreatesTheFolderAndWritesOneLinePerEntry) {
  fake::TestApp t;
  shell::append_log("primera");
  shell::append_log("");
  shell::append_log("dos\nlineas");
  EXPECT_EQ(t.read_file(t.data_dir + "/logs/ollama.log"), "primera\n\ndos\nlineas\n");
}

TEST(AppendLog, DeletedLogFolderIsRecreated) {
  fake::TestApp t;
  shell::append_log("antes");
  std::filesystem::remove_all(t.data_dir + "/logs");
  shell::append_log("despues");
  EXPECT_EQ(t.read_file(t.data_dir + "/logs/ollama.log"), "despues\n");
}

TEST(AppendLog, UnwritableLogLosesTheEntrySilently) {
  fake::TestApp t;
  // A folder where the file should be cannot be opened for appending.
  std::filesystem::create_directories(t.data_dir + "/logs/ollama.log");
  shell::append_log("perdida");
  EXPECT_TRUE(std::filesystem::is_directory(t.data_dir + "/logs/ollama.log"));
}

TEST(AppendLog, ThreadsNeverInterleave) {
  fake::TestApp t;
  constexpr int kThreads = 8, kEach = 300;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i] {
      std::string text = "hilo " + std::to_string(i) + " " + std::string(200, char('a' + i));
      for (int k = 0; k < kEach; ++k) shell::append_log(text);
    });
  }
  for (auto& th : threads) th.join();
  auto lines = t.log_lines();
  ASSERT_EQ(lines.size(), size_t(kThreads * kEach));
  std::set<std::string> distinct(lines.begin(), lines.end());
  EXPECT_EQ(distinct.size(), size_t(kThreads)) << "an entry was torn or mixed with another";
}


// Every entry passes the mask, whoever writes it: a routine's text or a line
// of the backend's own output.
TEST(AppendLog, CredentialsInAnEntryAreMasked) {
  fake::TestApp t;
  shell::append_log("Descargando http://alice:secret@127.0.0.1:38411/x.tar.zst");
  shell::append_log("urlopen error for 'alice:p#ss@proxy.corp:3128' at http://host/path/user@x");
  EXPECT_EQ(t.read_file(t.data_dir + "/logs/ollama.log"),
            "Descargando http://user:***@127.0.0.1:38411/x.tar.zst\n"
            "urlopen error for 'user:***@proxy.corp:3128' at http://host/path/user@x\n");
}

}  // namespace
