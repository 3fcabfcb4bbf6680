#include "shell/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <utility>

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
// of the backend's own output; and the mask takes each form whole, keeping
// what stands around it.
TEST(AppendLog, CredentialsInAnEntryAreMasked) {
  fake::TestApp t;
  const std::pair<const char*, const char*> cases[] = {
      {"Descargando http://alice:secret@127.0.0.1:38411/x.tar.zst",
       "Descargando http://user:***@127.0.0.1:38411/x.tar.zst"},
      {"urlopen error for 'alice:p#ss@proxy.corp:3128' at http://host/path/user@x",
       "urlopen error for 'user:***@proxy.corp:3128' at http://host/path/user@x"},
      // libcurl quotes a setting it cannot use as given: a blank or a tab in
      // the password stays inside the quotes.
      {"Unsupported proxy syntax in 'http://alice:p ss@proxy.corp:3128': Bad hostname",
       "Unsupported proxy syntax in 'http://user:***@proxy.corp:3128': Bad hostname"},
      {"Unsupported proxy syntax in 'http://alice:p\tss word@proxy.corp:3128'",
       "Unsupported proxy syntax in 'http://user:***@proxy.corp:3128'"},
      {"Unsupported proxy syntax in 'alice:two words@proxy.corp:3128'",
       "Unsupported proxy syntax in 'user:***@proxy.corp:3128'"},
      // '@', '#' and '/' in the password: the whole of it goes.
      {"http_proxy=http://alice:p@ss#x@proxy.corp:3128", "http_proxy=http://user:***@proxy.corp:3128"},
      {"all_proxy=http://alice:p/s@s#x@proxy.corp:3128/", "all_proxy=http://user:***@proxy.corp:3128/"},
      // Without a scheme, wherever it stands in a token.
      {"http_proxy=alice:pw@proxy.corp:3128", "http_proxy=user:***@proxy.corp:3128"},
      {"alice:pw@proxy.corp:3128,http://example.org/", "user:***@proxy.corp:3128,http://example.org/"},
      {"proxies=(alice:p#w@proxy.corp:3128;https://bob:pw@h2/)", "proxies=(user:***@proxy.corp:3128;https://user:***@h2/)"},
  };
  std::string expected;
  for (const auto& [text, shown] : cases) {
    shell::append_log(text);
    expected += std::string(shown) + "\n";
  }
  EXPECT_EQ(t.read_file(t.data_dir + "/logs/ollama.log"), expected);
}

}  // namespace
