/*
 * Checks how install_portable_ollama fails. Each test gives it either no download candidate or one
 * from a local release site, picked by a variant name. It then reads the app's log, the published
 * status and the files left under the data folder. A shared helper checks the common ending: the
 * last log line carries the error text, the status turns to a warning with no percentage, and no
 * engine is recorded. Where one test runs two installs, the last log line shows the second
 * install's outcome.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/folders.h"
#include "engine/install.h"
#include "engine_test_support.h"
#include "fakes/test_app.h"

namespace fs = std::filesystem;

namespace {

// Failed installs: none of them gets as far as starting an engine.
struct FailedInstallTest : ::testing::Test {
  test::EnvRestore env;
  fake::TestApp t;
  test::ReleaseSite site;
  // Folder the download goes to, under the test app's data folder; archive is the full name the
  // finished download would have there.
  std::string download = t.data_dir + "/ollama/download";
  std::string archive = download + "/ollama-linux-amd64.tar.zst";

  // Passes one candidate: the site's URL for the variant, paired with the file name the archive is
  // saved under.
  void install(const std::string& variant) {
    engine::install_portable_ollama(t.app, {{site.archive_url(variant), "ollama-linux-amd64.tar.zst"}});
  }
  void expect_warning_with(const std::string& last_error) {
    EXPECT_EQ(t.log_lines().back(), "No se pudo instalar Ollama portable: " + last_error);
    const auto s = test::current_status(t.state);
    EXPECT_EQ(s.phase, "warning");
    EXPECT_EQ(s.message, "No se pudo descargar el motor local. La app abrirá sin IA.");
    EXPECT_EQ(s.percent, -1);
    // The recorded engine is read under the slot's own mutex, since the install code shares it; an
    // empty value means nothing was started.
    std::lock_guard lock(t.state.ollama_state.mu);
    EXPECT_FALSE(t.state.ollama_state.value.has_value());
  }
};

// An empty candidate list still leaves the download folder made, so the folder is created before
// any candidate is tried.
TEST_F(FailedInstallTest, NoCandidateKeepsTheFirstText) {
  engine::install_portable_ollama(t.app, {});
  expect_warning_with("sin intentos");
  EXPECT_TRUE(fs::is_directory(download));
}

TEST_F(FailedInstallTest, NotFoundGivesTheWarning) {
  install("404");
  expect_warning_with("descarga Ollama: " + site.archive_url("404") + ": status code 404");
  const auto sent = test::sent_statuses(t.host);
  // The first two statuses come before the request, and the first log line names the URL asked
  // for.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0]["message"], "El modelo no está listo. Descargando el motor...");
  EXPECT_EQ(sent[1]["message"], "Descargando el motor local...");
  EXPECT_EQ(t.log_lines().front(), "Descargando " + site.archive_url("404"));
  // A failed request leaves no file under the final archive name.
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(FailedInstallTest, ArchiveFailingTheChecksumIsRemovedAndNeverUnpacked) {
  test::write_text(engine::ollama_runtime_dir() + "/keep", "earlier runtime");
  install("bad-checksum");
  const std::string text = t.log_lines().back();
  // rfind(prefix, 0) == 0 tests that the line starts with the prefix; the digest text after it is
  // not checked.
  EXPECT_EQ(text.rfind("No se pudo instalar Ollama portable: verificacion sha256: ", 0), 0u) << text;
  EXPECT_FALSE(fs::exists(archive));
  // A file placed in runtime before the install survives, and no extraction status is published,
  // so a bad digest stops the install before unpacking.
  EXPECT_TRUE(fs::exists(engine::ollama_runtime_dir() + "/keep"));
  for (const auto& s : test::sent_statuses(t.host)) EXPECT_NE(s["message"], "Extrayendo el motor local...");

  // This run uses a checksum list with no line for the archive's name, which also removes the
  // downloaded archive.
  install("no-entry");
  EXPECT_EQ(t.log_lines().back(),
            "No se pudo instalar Ollama portable: verificacion sha256: sha256sum.txt no lista ollama-linux-amd64.tar.zst");
  EXPECT_FALSE(fs::exists(archive));
}

// What was unpacked stays beside runtime: runtime keeps the engine it held.
TEST_F(FailedInstallTest, ArchiveWithoutTheEngineStaysOutOfRuntime) {
  const std::string runtime = engine::ollama_runtime_dir();
  const std::string staging = engine::ollama_staging_dir();
  test::write_text(runtime + "/bin/ollama", "earlier engine");
  test::write_text(staging + "/stale", "left by an earlier run");
  install("no-binary");
  expect_warning_with("el archivo no contiene el binario ollama");
  // The download itself was good here, so the archive is kept; only the unpacked tree is turned
  // down.
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_EQ(test::read_text(runtime + "/bin/ollama"), "earlier engine");
  EXPECT_FALSE(fs::exists(runtime + "/lib"));
  EXPECT_FALSE(fs::exists(staging + "/stale")) << "a staging folder of an earlier run is removed first";
  // The unpacked files stay in staging, and runtime gets no lib folder.
  EXPECT_TRUE(fs::exists(staging + "/lib/ollama/libggml-standin.so"));
}

TEST_F(FailedInstallTest, UnpackedEngineThatDoesNotRunIsNeverPutInPlace) {
  // This switch makes the unpacked engine's version run exit with 1, which the install reports as
  // an engine that does not run.
  platform::env::set("STANDIN_OLLAMA_VERSION_EXIT", "1");
  install("normal");
  expect_warning_with("binario extraido no ejecuta: " + engine::ollama_staging_dir() + "/bin/ollama");
  EXPECT_TRUE(fs::exists(archive));
  // The fixture starts with no runtime folder, and none is made when the check fails.
  EXPECT_FALSE(fs::exists(engine::ollama_runtime_dir()));
}

TEST_F(FailedInstallTest, BrokenDownloadKeepsThePartialFile) {
  install("broken");
  const std::string text = t.log_lines().back();
  EXPECT_EQ(text.rfind("No se pudo instalar Ollama portable: lectura descarga: ", 0), 0u) << text;
  // A cut download keeps its bytes under the archive name with its last extension replaced by
  // .partial, and never reaches the final name.
  EXPECT_TRUE(fs::exists(download + "/ollama-linux-amd64.tar.partial"));
  EXPECT_FALSE(fs::exists(archive));
}

}  // namespace
