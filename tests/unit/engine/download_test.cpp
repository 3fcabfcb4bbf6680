#include <gtest/gtest.h>

#include <filesystem>

#include "engine/download.h"
#include "engine_test_support.h"
#include "fakes/test_app.h"

namespace fs = std::filesystem;

namespace {

TEST(ParseContentLength, Table) {
  struct Case {
    std::optional<std::string> text;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"1000", 1000},
      {"+1000", 1000},
      {"0", 0},
      {"-5", 0},
      {"abc", 0},
      {"12a", 0},
      {"++1", 0},
      {"", 0},
      {" 10", 0},
      {std::nullopt, 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::parse_content_length(c.text), c.value) << c.text.value_or("(none)");
}

TEST(PartialPath, LastExtensionReplaced) {
  EXPECT_EQ(engine::partial_path_of("/d/download/ollama-linux-amd64.tar.zst"), "/d/download/ollama-linux-amd64.tar.partial");
  EXPECT_EQ(engine::partial_path_of("/d/download/ollama-windows-amd64.zip"), "/d/download/ollama-windows-amd64.partial");
}

struct DownloadTest : ::testing::Test {
  fake::TestApp t;
  test::ReleaseSite site;
  std::string dir = t.data_dir + "/ollama/download";
  std::string archive = dir + "/ollama-linux-amd64.tar.zst";
  std::string partial = dir + "/ollama-linux-amd64.tar.partial";
  void SetUp() override {
    fs::create_directories(dir);
    ASSERT_FALSE(site.server.first_line.empty());
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& s : test::sent_statuses(t.host)) out.push_back(s["message"]);
    return out;
  }
  std::vector<int> percents() {
    std::vector<int> out;
    for (const auto& s : test::sent_statuses(t.host)) {
      EXPECT_EQ(s["phase"], "downloading");
      out.push_back(s["percent"]);
    }
    return out;
  }
};

TEST_F(DownloadTest, KnownSizePostsEachPercentOnceThenRenames) {
  auto err = engine::download_engine_archive(t.app, site.archive_url("normal"), archive);
  ASSERT_EQ(err, std::nullopt) << *err;
  EXPECT_EQ(test::read_text(archive), test::read_text(test::release_archive()));
  EXPECT_FALSE(fs::exists(partial));
  const auto p = percents();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.back(), 100);
  for (size_t i = 1; i < p.size(); ++i) EXPECT_LT(p[i - 1], p[i]);
  EXPECT_EQ(messages().back(), "Descargando el motor local - 100%");
}

TEST_F(DownloadTest, RedirectIsFollowed) {
  auto err = engine::download_engine_archive(t.app, site.archive_url("redirect"), archive);
  ASSERT_EQ(err, std::nullopt) << *err;
  EXPECT_EQ(test::read_text(archive), test::read_text(test::release_archive()));
}

TEST_F(DownloadTest, WithoutSizeWholeMegabytesArePosted) {
  auto err = engine::download_engine_archive(t.app, site.archive_url("no-length"), archive);
  ASSERT_EQ(err, std::nullopt) << *err;
  const auto size = fs::file_size(archive);
  ASSERT_GT(size, 1048576u) << "the stand-in archive should span more than one MB";
  std::vector<std::string> expected;
  for (std::uint64_t mb = 0; mb <= size / 1048576; ++mb) {
    expected.push_back("Descargando el motor local - " + std::to_string(mb) + " MB...");
  }
  EXPECT_EQ(messages(), expected);
  for (int p : percents()) EXPECT_EQ(p, -1);
}

TEST_F(DownloadTest, LongerBodyThanItsLengthStopsAt100) {
  auto err = engine::download_engine_archive(t.app, site.archive_url("longer"), archive);
  ASSERT_EQ(err, std::nullopt) << *err;
  const auto p = percents();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.back(), 100);
  EXPECT_EQ(std::count(p.begin(), p.end(), 100), 1);
  // The bytes received are not compared with the size.
  EXPECT_EQ(fs::file_size(archive), fs::file_size(test::release_archive()));
}

TEST_F(DownloadTest, FailedStatusIsADownloadError) {
  auto err = engine::download_engine_archive(t.app, site.archive_url("404"), archive);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "descarga Ollama: " + site.archive_url("404") + ": status code 404");
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(messages().empty());
}

TEST_F(DownloadTest, RefusedConnectionIsADownloadError) {
  site.server.stop();
  auto err = engine::download_engine_archive(t.app, site.archive_url("normal"), archive);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("descarga Ollama: ", 0), 0u) << *err;
}

TEST_F(DownloadTest, BrokenBodyLeavesThePartialFile) {
  test::write_text(archive, "older archive");
  auto err = engine::download_engine_archive(t.app, site.archive_url("broken"), archive);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("lectura descarga: ", 0), 0u) << *err;
  ASSERT_TRUE(fs::exists(partial));
  EXPECT_EQ(fs::file_size(partial), fs::file_size(test::release_archive()) / 2);
  EXPECT_EQ(test::read_text(archive), "older archive");
}

TEST_F(DownloadTest, PartialFileThatCannotBeCreated) {
  // A folder where the partial file should go cannot be opened as a file.
  fs::create_directories(partial);
  auto err = engine::download_engine_archive(t.app, site.archive_url("normal"), archive);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "no se pudo crear descarga: Is a directory");
}

TEST_F(DownloadTest, WriteFailureLeavesThePartialFile) {
  // Root writes anywhere; a full device still refuses.
  fs::create_symlink("/dev/full", partial);
  auto err = engine::download_engine_archive(t.app, site.archive_url("normal"), archive);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "escritura descarga: No space left on device");
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(DownloadTest, RenameFailure) {
  test::write_text(archive + "/occupied", "x");
  auto err = engine::download_engine_archive(t.app, site.archive_url("normal"), archive);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("no se pudo finalizar descarga: ", 0), 0u) << *err;
  EXPECT_TRUE(fs::exists(partial));
}

}  // namespace
