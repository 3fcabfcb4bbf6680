/*
 * Tests checksum verification of downloaded engine release archives. The tests cover picking the
 * sha256sum.txt address from the chain of addresses a download went through, reading digest lines,
 * hashing a file, and the full check against a local release site. The last test downloads through
 * redirects while "latest" points at a newer release. It shows that only the recorded chain leads
 * to the list that matches the archive.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/checksum.h"
#include "engine/download.h"
#include "engine_test_support.h"
#include "fakes/test_app.h"

namespace {

// These are fake 64-character digests, and kB ends in an upper-case letter so the test can show
// that looked-up digests come back lower-cased.
const std::string kA(64, 'a');
const std::string kB = std::string(63, 'b') + "C";

// The list of the release the download went through, not whatever "latest"
// names by the time the list is fetched.
TEST(ChecksumList, UrlFromTheDownloadsAddresses) {
  const std::string latest = "https://host/o/o/releases/latest/download/ollama-linux-amd64.tar.zst";
  const std::string tagged = "https://host/o/o/releases/download/v0.9.1/ollama-linux-amd64.tar.zst";
  const std::string storage = "https://storage.host/assets/1234?name=ollama-linux-amd64.tar.zst&sig=a/b";
  struct Case {
    std::vector<std::string> addresses;
    std::string list;
  };
  // The first address with a releases/download/<tag>/ path sets the list's folder. Without one,
  // the list sits beside the first address. In the last case the tag comes from the first match in
  // that address, v2, and not from the v3 inside its query.
  const Case cases[] = {
      {{latest}, "https://host/o/o/releases/latest/download/sha256sum.txt"},
      {{latest, tagged}, "https://host/o/o/releases/download/v0.9.1/sha256sum.txt"},
      {{latest, tagged, storage}, "https://host/o/o/releases/download/v0.9.1/sha256sum.txt"},
      {{latest, storage}, "https://host/o/o/releases/latest/download/sha256sum.txt"},
      {{tagged}, "https://host/o/o/releases/download/v0.9.1/sha256sum.txt"},
      {{latest, "https://host/o/o/releases/download/v2/x.tgz?from=releases/download/v3/y", storage},
       "https://host/o/o/releases/download/v2/sha256sum.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::checksum_list_url(c.addresses), c.list) << testing::PrintToString(c.addresses);
}

TEST(ChecksumList, Entries) {
  // The lines mix CRLF and LF endings, "./", "*" and bare names, and one or two separating spaces.
  // One line carries a digest that is too short.
  const std::string list = kA + "  ./ollama-darwin.tgz\n" + kB + "  ./ollama-linux-amd64.tar.zst\r\n" +
                           "short  ./ollama-short.zip\n" + kA + " *ollama-star.zip\n" + kA + "  ollama-bare.tgz";
  EXPECT_EQ(engine::listed_digest(list, "ollama-linux-amd64.tar.zst"), std::string(63, 'b') + "c");
  EXPECT_EQ(engine::listed_digest(list, "ollama-darwin.tgz"), kA);
  EXPECT_EQ(engine::listed_digest(list, "ollama-star.zip"), kA);
  EXPECT_EQ(engine::listed_digest(list, "ollama-bare.tgz"), kA);
  EXPECT_EQ(engine::listed_digest(list, "ollama-short.zip"), std::nullopt);
  // Names must match in full, so a prefix of a listed name is not found.
  EXPECT_EQ(engine::listed_digest(list, "ollama-linux-amd64.tar"), std::nullopt);
  EXPECT_EQ(engine::listed_digest("", "x"), std::nullopt);
}

TEST(Sha256File, KnownDigest) {
  fake::TempDir tmp;
  test::write_text(tmp.path + "/abc", "abc");
  auto d = engine::sha256_file(tmp.path + "/abc");
  ASSERT_TRUE(d.ok());
  // This is the standard SHA-256 digest of "abc" in lower-case hex.
  EXPECT_EQ(*d, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(engine::sha256_file(tmp.path + "/missing").ok());
}

TEST(VerifyReleaseArchive, AgainstTheStandInRelease) {
  test::ReleaseSite site;
  ASSERT_FALSE(site.server.first_line.empty());
  const std::string asset = "ollama-linux-amd64.tar.zst";
  const std::string archive = test::release_archive();
  // nullopt means the archive verified, and each failure below is a message with the same prefix.
  EXPECT_EQ(engine::verify_release_archive({site.archive_url("normal")}, archive, asset), std::nullopt);

  // Each site variant breaks one step in turn: a wrong digest, no entry for the asset, and no list
  // at all, answered with 404.
  auto bad = engine::verify_release_archive({site.archive_url("bad-checksum")}, archive, asset);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->rfind("verificacion sha256: " + asset + " tiene ", 0), 0u) << *bad;

  auto unlisted = engine::verify_release_archive({site.archive_url("no-entry")}, archive, asset);
  EXPECT_EQ(unlisted, std::optional<std::string>("verificacion sha256: sha256sum.txt no lista " + asset));

  auto no_list = engine::verify_release_archive({site.archive_url("no-list")}, archive, asset);
  ASSERT_TRUE(no_list);
  EXPECT_EQ(*no_list, "verificacion sha256: no se pudo obtener sha256sum.txt: " + site.base() + "/v/no-list" +
                          test::kReleasePath + "sha256sum.txt: status code 404");

  auto unreadable = engine::verify_release_archive({site.archive_url("normal")}, "/nonexistent/a.tar.zst", asset);
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->rfind("verificacion sha256: no se pudo leer /nonexistent/a.tar.zst: ", 0), 0u);
}

// A new release published between the archive and its list: the list comes
// from the release the archive's redirects named.
TEST(VerifyReleaseArchive, ListOfTheArchivesOwnReleaseThoughLatestHasMoved) {
  fake::TestApp t;
  test::ReleaseSite site;
  ASSERT_FALSE(site.server.first_line.empty());
  const std::string asset = "ollama-linux-amd64.tar.zst";
  const std::string archive = t.data_dir + "/ollama/download/" + asset;
  std::filesystem::create_directories(std::filesystem::path(archive).parent_path());
  std::vector<std::string> addresses;
  // The download records every address it passed through: the one asked for, the tagged release it
  // redirected to, then the storage address whose path carries the file size.
  ASSERT_EQ(engine::download_engine_archive(t.app, site.archive_url("moving"), archive, &addresses), std::nullopt);
  EXPECT_EQ(addresses, (std::vector<std::string>{site.archive_url("moving"),
                                                 site.base() + "/ollama/ollama/releases/download/v1/" + asset,
                                                 site.base() + "/storage/" +
                                                     std::to_string(std::filesystem::file_size(archive)) +
                                                     "?name=" + asset}));
  // The recorded chain names v1, so the v1 list is fetched and the digest matches.
  EXPECT_EQ(engine::verify_release_archive(addresses, archive, asset), std::nullopt);
  // What "latest" lists by now is the newer release's.
  EXPECT_TRUE(engine::verify_release_archive({site.archive_url("moving")}, archive, asset).has_value());
}

}  // namespace
