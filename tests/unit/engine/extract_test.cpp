#include <gtest/gtest.h>

#include <filesystem>

#include "engine/extract.h"
#include "engine_test_support.h"
#include "fakes/test_app.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> argv_of(const platform::Command& c) {
  std::vector<std::string> v{c.program};
  v.insert(v.end(), c.args.begin(), c.args.end());
  return v;
}

using Args = std::vector<std::string>;

TEST(ExtractorPlan, CommandsByLowerCasedName) {
  const std::string d = "/data/O'Brien/runtime";
  {
    auto plan = engine::extractor_plan("/dl/O'Brien/ollama-linux-amd64.tar.zst", d);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(argv_of(plan->first), (Args{"tar", "--zstd", "-xf", "/dl/O'Brien/ollama-linux-amd64.tar.zst", "-C", d}));
    ASSERT_TRUE(plan->fallback);
    EXPECT_EQ(argv_of(*plan->fallback),
              (Args{"sh", "-c",
                    "zstd -dc '/dl/O'\\''Brien/ollama-linux-amd64.tar.zst' | tar -xf - -C '/data/O'\\''Brien/runtime'"}));
  }
  {
    auto plan = engine::extractor_plan("/dl/OLLAMA-WINDOWS-AMD64.ZIP", d);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->first_kind, engine::ExtractPlan::First::Direct);
    EXPECT_EQ(argv_of(plan->first), (Args{"tar", "-xf", "/dl/OLLAMA-WINDOWS-AMD64.ZIP", "-C", d}));
    ASSERT_TRUE(plan->fallback);
    EXPECT_EQ(argv_of(*plan->fallback),
              (Args{"powershell", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                    "Expand-Archive -LiteralPath '/dl/OLLAMA-WINDOWS-AMD64.ZIP' -DestinationPath "
                    "'/data/O''Brien/runtime' -Force"}));
  }
  struct Case {
    const char* archive;
    Args first;
  };
  const Case simple[] = {
      {"/dl/a.TZST", {"tar", "--zstd", "-xf", "/dl/a.TZST", "-C", d}},
      {"/dl/a.tgz", {"tar", "-xzf", "/dl/a.tgz", "-C", d}},
      {"/dl/a.Tar.Gz", {"tar", "-xzf", "/dl/a.Tar.Gz", "-C", d}},
      {"/dl/a.tar", {"tar", "-xf", "/dl/a.tar", "-C", d}},
  };
  for (const auto& c : simple) {
    auto plan = engine::extractor_plan(c.archive, d);
    ASSERT_TRUE(plan.ok()) << c.archive;
    EXPECT_EQ(argv_of(plan->first), c.first) << c.archive;
  }
  auto gz = engine::extractor_plan("/dl/a.tgz", d);
  EXPECT_FALSE(gz->fallback);

  auto unknown = engine::extractor_plan("/dl/ÁRCHIVE.RAR", d);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "formato de archivo no soportado: árchive.rar");
  auto nameless = engine::extractor_plan("/dl/", d);
  ASSERT_FALSE(nameless.ok());
  EXPECT_EQ(nameless.error(), "formato de archivo no soportado: ");
}

TEST(ExitCodeText, TopBitInHex) {
  EXPECT_EQ(engine::exit_code_text(2), "exit code: 2");
  EXPECT_EQ(engine::exit_code_text(0), "exit code: 0");
  EXPECT_EQ(engine::exit_code_text(static_cast<std::int32_t>(0xC0000135u)), "exit code: 0xc0000135");
  EXPECT_EQ(engine::exit_code_text(-1), "exit code: 0xffffffff");
}

TEST(WaitForExtractor, ReportsStartFailureAndExitCode) {
  platform::ToolRuns runs;
  platform::Command missing;
  missing.program = "/nonexistent/extractor";
  auto r = engine::wait_for_extractor(missing, runs);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rfind("no se pudo extraer: ", 0), 0u) << *r;

  platform::Command failing;
  failing.program = "sh";
  failing.args = {"-c", "echo noise; echo more >&2; exit 3"};
  EXPECT_EQ(engine::wait_for_extractor(failing, runs), std::optional<std::string>("extractor salio con exit code: 3"));

  platform::Command fine;
  fine.program = "true";
  EXPECT_EQ(engine::wait_for_extractor(fine, runs), std::nullopt);
}

// Archives made by the test with the system's tar, unpacked into a folder
// whose path holds a single quote.
struct ExtractTest : ::testing::Test {
  fake::TempDir tmp;
  platform::ToolRuns runs;
  std::string src, dest;
  void SetUp() override {
    src = tmp.path + "/it's src";
    dest = tmp.path + "/it's dest/runtime";
    test::write_text(src + "/bin/ollama", "engine");
    test::write_text(src + "/lib/ollama/lib.so", "lib");
  }
  void pack(std::vector<std::string> flags, const std::string& archive) {
    platform::Command tar;
    tar.program = "tar";
    tar.args = std::move(flags);
    tar.args.insert(tar.args.end(), {archive, "-C", src, "bin", "lib"});
    auto r = platform::run(tar);
    ASSERT_TRUE(r.ok() && r->success());
  }
  void expect_unpacked() {
    EXPECT_EQ(test::read_text(dest + "/bin/ollama"), "engine");
    EXPECT_EQ(test::read_text(dest + "/lib/ollama/lib.so"), "lib");
  }
};

TEST_F(ExtractTest, TarZstAndTgzUnpack) {
  const std::string zst = tmp.path + "/it's.tar.zst";
  pack({"--zstd", "-cf"}, zst);
  ASSERT_EQ(engine::extract_archive(zst, dest, runs), std::nullopt);
  expect_unpacked();

  fs::remove_all(tmp.path + "/it's dest");
  const std::string tgz = tmp.path + "/it's.TGZ";
  pack({"-czf"}, tgz);
  ASSERT_EQ(engine::extract_archive(tgz, dest, runs), std::nullopt);
  expect_unpacked();
}

TEST_F(ExtractTest, ZstdPipeWhenTarLacksZstd) {
  const std::string zst = tmp.path + "/it's.tar.zst";
  pack({"--zstd", "-cf"}, zst);
  // A tar that knows no --zstd, first on the launcher's PATH; the pipe's own
  // tar call goes through it too.
  test::EnvRestore env;
  const std::string tools = tmp.path + "/tools";
  test::write_text(tools + "/tar",
                   "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = --zstd ] && exit 64; done\nexec /usr/bin/tar \"$@\"\n");
  fs::permissions(tools + "/tar", fs::perms::owner_all);
  platform::env::set("PATH", tools + ":/usr/bin:/bin");
  ASSERT_EQ(engine::extract_archive(zst, dest, runs), std::nullopt);
  expect_unpacked();
}

TEST_F(ExtractTest, BrokenArchiveGivesTheFallbacksError) {
  const std::string zst = tmp.path + "/bad.tar.zst";
  test::write_text(zst, "not an archive");
  auto r = engine::extract_archive(zst, dest, runs);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rfind("extractor salio con exit code: ", 0), 0u) << *r;
}

TEST_F(ExtractTest, ZipThatTarCannotOpenGoesToPowershell) {
  // GNU tar reads no zip files, and this machine has no PowerShell: the
  // error is the fallback's start failure, the first error is dropped.
  const std::string zip = tmp.path + "/OLLAMA-WINDOWS-AMD64.ZIP";
  test::write_text(zip, "PK not really");
  auto r = engine::extract_archive(zip, dest, runs);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rfind("no se pudo extraer: ", 0), 0u) << *r;
  EXPECT_NE(r->find("powershell"), std::string::npos) << *r;
}

}  // namespace
