/*
 * Runs ensure_ollama and install_portable_ollama end to end, with engines on the real port. The
 * cases are an engine already answering, a portable copy in runtime, one on PATH, the leftovers of
 * an interrupted install, and a full download from a local release site. Each test reads the log,
 * the statuses sent to the host and the pid the app recorded. The base fixture's TearDown stops
 * whatever engine is still recorded.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/ensure.h"
#include "engine/folders.h"
#include "engine/install.h"
#include "engine/model.h"
#include "engine/release/release_host.h"
#include "engine_port_test.h"

namespace fs = std::filesystem;

namespace {

struct EnsureTest : test::EnginePortTest {
  // Locks the slot's mutex, as the engine code writes it. A result of 0 means no engine was
  // recorded, so none will be stopped at close.
  platform::Pid recorded_pid() {
    std::lock_guard lock(t.state.ollama_state.mu);
    return t.state.ollama_state.value ? t.state.ollama_state.value->pid : 0;
  }
  // Messages of each status sent to the host, in the order sent.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& s : test::sent_statuses(t.host)) out.push_back(s["message"]);
    return out;
  }
};

TEST_F(EnsureTest, EngineAlreadyAnsweringIsLeftAlone) {
  fake::TempDir models;
  test::RunningEngine system(models.path);
  ASSERT_TRUE(system.ready);
  engine::ensure_ollama(t.app);
  // An engine the app did not start stays unrecorded, so closing the app leaves it running.
  EXPECT_EQ(recorded_pid(), 0u);
  EXPECT_EQ(t.log_lines(), std::vector<std::string>{"Ollama del sistema ya responde en :11434 (no se detendra al cerrar)"});
  EXPECT_EQ(messages(), std::vector<std::string>{"El motor local ya está en ejecución."});
  EXPECT_EQ(test::current_status(t.state).phase, "ollama");
}

TEST_F(EnsureTest, PortableCopyInRuntimeIsStarted) {
  const std::string exe = engine::ollama_runtime_dir() + "/bin/ollama";
  test::place_engine(exe);
  engine::ensure_ollama(t.app);
  ASSERT_NE(recorded_pid(), 0u);
  EXPECT_TRUE(engine::ollama_api_ready());
  EXPECT_EQ(t.log_lines().front(), "Arrancando Ollama portable existente: " + exe);
}

TEST_F(EnsureTest, PortableCopyThatFailsItsVersionGivesWayToPath) {
  const std::string broken = engine::ollama_runtime_dir() + "/ollama";
  // A script that exits 1 is put at runtime/ollama. owner_all makes it executable, so it is found
  // and fails its version run.
  test::write_text(broken, "#!/bin/sh\nexit 1\n");
  fs::permissions(broken, fs::perms::owner_all);
  test::place_engine(tmp.path + "/tools/ollama");
  platform::env::set("PATH", tmp.path + "/tools:/usr/bin:/bin");

  engine::ensure_ollama(t.app);
  ASSERT_NE(recorded_pid(), 0u);
  EXPECT_EQ(t.log_lines().front(), "Arrancando Ollama del PATH (la app lo detendra al cerrar)");
  // The failing copy is left as it was, and starting an engine from PATH does not change PATH.
  EXPECT_EQ(test::read_text(broken), "#!/bin/sh\nexit 1\n");
  EXPECT_EQ(platform::env::get("PATH"), tmp.path + "/tools:/usr/bin:/bin");
}

// What an install cut short left is put in order at the next start, which
// here finds the portable engine and installs nothing.
TEST_F(EnsureTest, LeftoversOfAnInterruptedInstallAreClearedAtTheNextStart) {
  const std::string runtime = engine::ollama_runtime_dir();
  const std::string staging = engine::ollama_staging_dir();
  const std::string set_aside = runtime + ".old";
  const struct {
    const char* moment;
    std::vector<std::string> engines;  // folders that hold an engine
    std::vector<std::string> logged;
  } cases[] = {
      // The staging folder then holds the old engine, on its way out.
      {"a close while the replaced engine was removed",
       {runtime, staging},
       {"Restos de una instalacion anterior eliminados: " + staging}},
      // Without the exchange: the old engine set aside, the new one staged.
      {"a crash between the two renames",
       {set_aside, staging},
       {"Motor anterior devuelto a " + runtime + ": una instalacion se interrumpio al ponerlo en su lugar",
        "Restos de una instalacion anterior eliminados: " + staging}},
      {"a crash before what was set aside was moved away",
       {runtime, set_aside},
       {"Restos de una instalacion anterior eliminados: " + set_aside}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    // Each case starts with no engine folder and no log, so lines from the previous case do not
    // count.
    fs::remove_all(engine::ollama_dir());
    fs::remove_all(t.data_dir + "/logs");
    for (const auto& folder : c.engines) test::place_engine(folder + "/bin/ollama");

    engine::ensure_ollama(t.app);
    ASSERT_NE(recorded_pid(), 0u) << testing::PrintToString(t.log_lines());
    std::vector<std::string> expected = c.logged;
    expected.push_back("Arrancando Ollama portable existente: " + runtime + "/bin/ollama");
    const auto log = t.log_lines();
    // Only the first log lines are compared. min keeps the slice inside the log when the log holds
    // fewer lines than expected.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + std::min(log.size(), expected.size())), expected);
    EXPECT_TRUE(fs::exists(runtime + "/bin/ollama"));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(set_aside));
    // Stops this case's engine so the next case finds the port free.
    test::stop_recorded_engine(t.state);
  }
}

TEST_F(EnsureTest, WholeInstallFromTheReleaseSiteEndsWithTheEngineRunning) {
  test::ReleaseSite site;
  engine::install_portable_ollama(t.app, {{site.archive_url("normal"), "ollama-linux-amd64.tar.zst"}});

  const std::string exe = engine::ollama_runtime_dir() + "/bin/ollama";
  ASSERT_NE(recorded_pid(), 0u);
  EXPECT_TRUE(engine::ollama_api_ready());
  // The archive's library folder reached runtime, and the archive itself was deleted once the
  // install finished.
  EXPECT_TRUE(fs::exists(engine::ollama_runtime_dir() + "/lib/ollama/libggml-standin.so"));
  EXPECT_FALSE(fs::exists(t.data_dir + "/ollama/download/ollama-linux-amd64.tar.zst"));
  const auto log = t.log_lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "Ollama portable listo: " + exe), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "Extrayendo " + t.data_dir + "/ollama/download/ollama-linux-amd64.tar.zst -> " +
                          engine::ollama_runtime_dir()),
            log.end());
  // The engine lives in runtime/bin, so PATH gets runtime and then runtime/bin in front of the
  // system folders the fixture set.
  EXPECT_EQ(platform::env::get("PATH"), engine::ollama_runtime_dir() + ":" + engine::ollama_runtime_dir() + "/bin:/usr/bin:/bin");

  const auto m = messages();
  ASSERT_GE(m.size(), 5u);
  EXPECT_EQ(m[0], "El modelo no está listo. Descargando el motor...");
  EXPECT_EQ(m[1], "Descargando el motor local...");
  // Progress messages follow the two opening ones. The last three are the full percentage,
  // extraction and start.
  EXPECT_EQ(m[2].rfind("Descargando el motor local - ", 0), 0u) << m[2];
  EXPECT_EQ(m[m.size() - 3], "Descargando el motor local - 100%");
  EXPECT_EQ(m[m.size() - 2], "Extrayendo el motor local...");
  EXPECT_EQ(m.back(), "Iniciando el motor local...");

  // The next launch finds the unpacked copy and downloads nothing.
  test::stop_recorded_engine(t.state);
  // With the site stopped, the second launch cannot download, so a recorded pid shows the unpacked
  // copy was used.
  site.server.stop();
  const size_t before = t.log_lines().size();
  engine::ensure_ollama(t.app);
  ASSERT_NE(recorded_pid(), 0u);
  const auto again = t.log_lines();
  ASSERT_GT(again.size(), before);
  // Lines from index before onward belong to the second launch.
  EXPECT_EQ(again[before], "Arrancando Ollama portable existente: " + exe);
  EXPECT_EQ(again.back(), "Ollama HTTP API lista en 127.0.0.1:11434");
}

TEST_F(EnsureTest, WithNothingInstalledTheBuiltInReleaseHostIsUsed) {
  // The release host is fixed when the test binary is linked. This test needs the loopback host on
  // port 38411.
  ASSERT_EQ(engine::release_host(), "http://127.0.0.1:38411") << "this test links the loopback release host";
  test::Started site(test::release_server(), {"38411"});
  // The server's first output line must be the port it was given.
  ASSERT_EQ(site.first_line, "38411");
  engine::ensure_ollama(t.app);
  ASSERT_NE(recorded_pid(), 0u);
  EXPECT_TRUE(engine::ollama_api_ready());
  // With nothing installed, the download URL is the built-in host followed by the release path of
  // the Linux archive.
  EXPECT_EQ(t.log_lines().front(),
            "Descargando http://127.0.0.1:38411/ollama/ollama/releases/latest/download/ollama-linux-amd64.tar.zst");
}

}  // namespace
