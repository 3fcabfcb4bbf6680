/*
 * Checks start_ollama_serve. It starts the given engine binary, or the one on PATH when none is
 * given, and records the pid in the app's shared slot. It then waits for the HTTP API, polling
 * with pauses the fixture counts. The tests read the launcher's PATH and engine variables, the
 * child's own environment through /proc, the log and the statuses sent. The failure cases are an
 * engine that never answers, one that exits during the wait, a shutdown already begun, a missing
 * binary and an earlier record in the slot.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/folders.h"
#include "engine/serve.h"
#include "engine_port_test.h"

namespace fs = std::filesystem;

namespace {

// NAME=VALUE entries of a running process's environment.
std::vector<std::string> environment_of(platform::Pid pid) {
  std::vector<std::string> out;
  std::string all = test::read_text("/proc/" + std::to_string(pid) + "/environ");
  size_t start = 0;
  // Entries in the environ file end with a NUL. Each entry is pushed when its NUL is reached, so
  // any text after the last NUL is dropped.
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      out.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

struct ServeTest : test::EnginePortTest {
  // The base SetUp runs first for its port check and PATH. The two engine variables are then
  // cleared, so the tests can see whether the start sets them in the launcher.
  void SetUp() override {
    EnginePortTest::SetUp();
    platform::env::unset("OLLAMA_HOST");
    platform::env::unset("OLLAMA_MODELS");
  }

  platform::Pid recorded_pid() {
    std::lock_guard lock(t.state.ollama_state.mu);
    return t.state.ollama_state.value ? t.state.ollama_state.value->pid : 0;
  }
};

TEST_F(ServeTest, FromABinFolderPathGetsParentThenBin) {
  const std::string root = tmp.path + "/eng";
  test::place_engine(root + "/bin/ollama");
  ASSERT_TRUE(engine::start_ollama_serve(t.app, root + "/bin/ollama"));

  // The binary sits in a folder named bin, so both its parent and that folder go in front of PATH,
  // parent first.
  EXPECT_EQ(platform::env::get("PATH"), root + ":" + root + "/bin:/usr/bin:/bin");
  EXPECT_EQ(platform::env::get("OLLAMA_HOST"), std::optional<std::string>("127.0.0.1:11434"));
  EXPECT_EQ(platform::env::get("OLLAMA_MODELS"), engine::ollama_models_dir());
  // The models folder exists after the start even though the test never made it.
  EXPECT_TRUE(fs::is_directory(engine::ollama_models_dir()));

  const platform::Pid pid = recorded_pid();
  ASSERT_NE(pid, 0u);
  // getpgid equal to the pid means the child leads its own process group.
  EXPECT_EQ(::getpgid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid)) << "own process group";
  const auto child_env = environment_of(pid);
  EXPECT_TRUE(has(child_env, "OLLAMA_HOST=127.0.0.1:11434"));
  EXPECT_TRUE(has(child_env, "OLLAMA_MODELS=" + engine::ollama_models_dir()));

  const auto log = t.log_lines();
  ASSERT_EQ(log.size(), 2u);
  // The log holds one line for the start and one for the API answering, and the starting status is
  // the only one sent.
  EXPECT_EQ(log[0], "Ollama iniciado por Lumetta (pid " + std::to_string(pid) + "); se detendra al cerrar la app");
  EXPECT_EQ(log[1], "Ollama HTTP API lista en 127.0.0.1:11434");
  const auto sent = test::sent_statuses(t.host);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["phase"], "ollama");
  EXPECT_EQ(sent[0]["message"], "Iniciando el motor local...");
  EXPECT_EQ(sent[0]["percent"], -1);
}

TEST_F(ServeTest, FolderSpelledBINAddsItselfOnly) {
  const std::string root = tmp.path + "/eng";
  test::place_engine(root + "/BIN/ollama");
  ASSERT_TRUE(engine::start_ollama_serve(t.app, root + "/BIN/ollama"));
  // The bin rule matches the name exactly, so BIN counts as an ordinary folder and only it goes in
  // front.
  EXPECT_EQ(platform::env::get("PATH"), root + "/BIN:/usr/bin:/bin");
}

TEST_F(ServeTest, EngineOnPathLeavesTheLaunchersEnvironmentAlone) {
  const std::string tools = tmp.path + "/tools";
  test::place_engine(tools + "/ollama");
  platform::env::set("PATH", tools + ":/usr/bin:/bin");
  // nullopt runs the engine from PATH. The launcher's variables stay untouched, and the two engine
  // variables go to the child only.
  ASSERT_TRUE(engine::start_ollama_serve(t.app, std::nullopt));
  EXPECT_EQ(platform::env::get("PATH"), tools + ":/usr/bin:/bin");
  EXPECT_EQ(platform::env::get("OLLAMA_HOST"), std::nullopt);
  EXPECT_EQ(platform::env::get("OLLAMA_MODELS"), std::nullopt);
  const auto child_env = environment_of(recorded_pid());
  EXPECT_TRUE(has(child_env, "OLLAMA_HOST=127.0.0.1:11434"));
  EXPECT_TRUE(has(child_env, "OLLAMA_MODELS=" + engine::ollama_models_dir()));
}

TEST_F(ServeTest, EngineThatNeverAnswersStaysRecorded) {
  test::place_engine(tmp.path + "/ollama");
  platform::env::set("STANDIN_OLLAMA_NO_LISTEN", "1");
  EXPECT_FALSE(engine::start_ollama_serve(t.app, tmp.path + "/ollama"));
  const auto p = pauses.pauses();
  // The wait gives up after 40 pauses of 500 ms, which is 20 seconds in all.
  EXPECT_EQ(p.size(), 40u);
  for (auto d : p) EXPECT_EQ(d, std::chrono::milliseconds(500));
  EXPECT_EQ(t.log_lines().back(), "Ollama arranco pero /api/tags no respondio a tiempo");
  const platform::Pid pid = recorded_pid();
  ASSERT_NE(pid, 0u);
  // kill with signal 0 only checks that the process exists. TearDown stops it through the recorded
  // slot.
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0) << "still running, left for shutdown to stop";
}

TEST_F(ServeTest, EngineAnsweringAtOnceNeedsNoPause) {
  fake::TempDir models;
  test::RunningEngine already(models.path);
  ASSERT_TRUE(already.ready);
  test::place_engine(tmp.path + "/ollama");
  // The started engine keeps running without binding; the first answers.
  platform::env::set("STANDIN_OLLAMA_NO_LISTEN", "1");
  EXPECT_TRUE(engine::start_ollama_serve(t.app, tmp.path + "/ollama"));
  // The first check finds the earlier engine's answer, so the wait ends without a pause. The new
  // process stays recorded and TearDown stops it.
  EXPECT_TRUE(pauses.pauses().empty());
}

// As when another engine took the port first: the wait ends, and the pid,
// reaped, is no longer recorded for the shutdown to stop.
TEST_F(ServeTest, EngineThatEndsDuringTheWaitIsLoggedAndLetGo) {
  test::place_engine(tmp.path + "/ollama");
  platform::env::set("STANDIN_OLLAMA_SERVE_EXIT", "1");
  EXPECT_FALSE(engine::start_ollama_serve(t.app, tmp.path + "/ollama"));
  // The child's exit ends the wait before the 40 pauses run out.
  EXPECT_LT(pauses.pauses().size(), 40u);
  EXPECT_EQ(recorded_pid(), 0u);
  const auto log = t.log_lines();
  ASSERT_EQ(log.size(), 2u);
  const std::string started = "Ollama iniciado por Lumetta (pid ";
  ASSERT_EQ(log[0].rfind(started, 0), 0u) << log[0];
  // Cuts the pid out of the first log line, between the prefix and the closing parenthesis.
  const std::string pid = log[0].substr(started.size(), log[0].find(')') - started.size());
  EXPECT_EQ(log[1], "Ollama (pid " + pid + ") termino antes de responder en /api/tags: exit code: 1");
  EXPECT_FALSE(fs::exists("/proc/" + pid)) << "reaped";
}

// The shutdown looks at the slot after raising its flag: an engine started
// after that would outlive the launcher.
TEST_F(ServeTest, NothingIsStartedOnceTheShutdownHasBegun) {
  const std::string exe = tmp.path + "/ollama";
  test::place_engine(exe);
  // Raises the shutdown flag directly in the shared state.
  t.state.shutdown_state = true;
  EXPECT_FALSE(engine::start_ollama_serve(t.app, exe));
  EXPECT_EQ(recorded_pid(), 0u);
  EXPECT_EQ(t.log_lines(), (std::vector<std::string>{"No se pudo iniciar ollama serve: la app se esta cerrando"}));
  // Scans each entry of /proc for a process whose executable is this file. The error_code form of
  // read_symlink gives an empty path for unreadable entries instead of throwing.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    EXPECT_NE(fs::read_symlink(entry.path() / "exe", ec), fs::path(exe)) << "started as " << entry.path();
  }
}

TEST_F(ServeTest, StartFailureIsLoggedAndNothingRecorded) {
  // A path to a missing file makes the start itself fail, so only that one line is logged.
  EXPECT_FALSE(engine::start_ollama_serve(t.app, tmp.path + "/missing/ollama"));
  EXPECT_EQ(recorded_pid(), 0u);
  const auto log = t.log_lines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("No se pudo iniciar ollama serve: ", 0), 0u) << log[0];
}

TEST_F(ServeTest, AnEarlierRecordIsLetGoWithoutStoppingIt) {
  platform::Command sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"30"};
  auto earlier = platform::spawn(sleeper);
  ASSERT_TRUE(earlier.ok());
  const platform::Pid earlier_pid = earlier->pid();
  {
    std::lock_guard lock(t.state.ollama_state.mu);
    // Puts a live sleep process in the slot under its mutex, as if an earlier start had recorded
    // it.
    t.state.ollama_state.value = shell::OllamaChild{std::move(*earlier), earlier_pid};
  }
  test::place_engine(tmp.path + "/ollama");
  ASSERT_TRUE(engine::start_ollama_serve(t.app, tmp.path + "/ollama"));
  // The new engine takes the slot, and the earlier process is dropped from it but keeps running.
  EXPECT_NE(recorded_pid(), earlier_pid);
  EXPECT_EQ(::kill(static_cast<pid_t>(earlier_pid), 0), 0) << "the earlier process keeps running";
  // The slot no longer holds the sleeper, so TearDown would not stop it; the test kills it and
  // waits for it here.
  platform::Process own(earlier_pid);
  (void)own.kill();
  (void)own.wait();
}

}  // namespace
