#include <gtest/gtest.h>

#include <filesystem>

#include "engine/checksum.h"
#include "engine_test_support.h"
#include "fakes/test_app.h"

namespace {

const std::string kA(64, 'a');
const std::string kB = std::string(63, 'b') + "C";

TEST(ChecksumList, UrlAndEntries) {
  EXPECT_EQ(engine::checksum_list_url("https://host/o/o/releases/latest/download/ollama-linux-amd64.tar.zst"),
            "https://host/o/o/releases/latest/download/sha256sum.txt");
  const std::string list = kA + "  ./ollama-darwin.tgz\n" + kB + "  ./ollama-linux-amd64.tar.zst\r\n" +
                           "short  ./ollama-short.zip\n" + kA + " *ollama-star.zip\n" + kA + "  ollama-bare.tgz";
  EXPECT_EQ(engine::listed_digest(list, "ollama-linux-amd64.tar.zst"), std::string(63, 'b') + "c");
  EXPECT_EQ(engine::listed_digest(list, "ollama-darwin.tgz"), kA);
  EXPECT_EQ(engine::listed_digest(list, "ollama-star.zip"), kA);
  EXPECT_EQ(engine::listed_digest(list, "ollama-bare.tgz"), kA);
  EXPECT_EQ(engine::listed_digest(list, "ollama-short.zip"), std::nullopt);
  EXPECT_EQ(engine::listed_digest(list, "ollama-linux-amd64.tar"), std::nullopt);
  EXPECT_EQ(engine::listed_digest("", "x"), std::nullopt);
}

TEST(Sha256File, KnownDigest) {
  fake::TempDir tmp;
  test::write_text(tmp.path + "/abc", "abc");
  auto d = engine::sha256_file(tmp.path + "/abc");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(engine::sha256_file(tmp.path + "/missing").ok());
}

TEST(VerifyReleaseArchive, AgainstTheStandInRelease) {
  test::ReleaseSite site;
  ASSERT_FALSE(site.server.first_line.empty());
  const std::string asset = "ollama-linux-amd64.tar.zst";
  const std::string archive = test::release_archive();
  EXPECT_EQ(engine::verify_release_archive(site.archive_url("normal"), archive, asset), std::nullopt);

  auto bad = engine::verify_release_archive(site.archive_url("bad-checksum"), archive, asset);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->rfind("verificacion sha256: " + asset + " tiene ", 0), 0u) << *bad;

  auto unlisted = engine::verify_release_archive(site.archive_url("no-entry"), archive, asset);
  EXPECT_EQ(unlisted, std::optional<std::string>("verificacion sha256: sha256sum.txt no lista " + asset));

  auto no_list = engine::verify_release_archive(site.archive_url("no-list"), archive, asset);
  ASSERT_TRUE(no_list);
  EXPECT_EQ(*no_list, "verificacion sha256: no se pudo obtener sha256sum.txt: " + site.base() + "/v/no-list" +
                          test::kReleasePath + "sha256sum.txt: status code 404");

  auto unreadable = engine::verify_release_archive(site.archive_url("normal"), "/nonexistent/a.tar.zst", asset);
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->rfind("verificacion sha256: no se pudo leer /nonexistent/a.tar.zst: ", 0), 0u);
}

}  // namespace
