// Where the engine comes from when none runs yet: nowhere (the release site
// unreachable), the stand-in release site, the portable folder, the PATH.
// An engine the launcher starts must be gone when it ends.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>

#include "e2e_case.h"
#include "unit/backend/ports/port_holders.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char* kReleaseUrl = "http://127.0.0.1:38411/ollama/ollama/releases/latest/download/ollama-linux-amd64.tar.zst";

class E2eEngine : public LauncherCase {
 protected:
  // The case's PATH holds no engine it did not put there.
  void expect_no_other_engine_on_path(const std::string& own = "") {
    std::istringstream dirs(run->path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
      if (dir == own) continue;
      ASSERT_FALSE(fs::exists(dir + "/ollama")) << dir << "/ollama would be found on the case's PATH";
    }
  }

  // The engine was given its address and the data folder's model store.
  void expect_engine_environment(pid_t pid) {
    const std::string environ = hosttest::read_file("/proc/" + std::to_string(pid) + "/environ");
    const std::string nul(1, '\0');
    auto has = [&](const std::string& entry) { return (nul + environ).find(nul + entry + nul) != std::string::npos; };
    EXPECT_TRUE(has("OLLAMA_HOST=127.0.0.1:11434"));
    EXPECT_TRUE(has("OLLAMA_MODELS=" + run->engine_folder() + "/models"));
  }

  // No engine could be installed: the page says the app opens without AI.
  void expect_opens_without_ai() {
    auto warning = run->status->wait_for(
        [](const Status& s) {
          return s.phase == "warning" && s.message == "No se pudo descargar el motor local. La app abrirá sin IA.";
        },
        60s);
    EXPECT_TRUE(warning) << describe(run->status->history());
    EXPECT_EQ(warning.value_or(Status{}).percent, -1);
  }

  // A copy of the stand-in engine at `exe`.
  void place_engine(const std::string& exe) {
    fs::create_directories(fs::path(exe).parent_path());
    fs::copy_file(TESSARYN_STANDIN_ENGINE, exe);
  }

  std::string exe_of(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  }

  // Runs the launcher until the page may leave: the engine at `exe` was
  // found (as `found_line` logs), started by the launcher with its folders,
  // and the model was pulled through it.
  void engine_is_started(const std::string& exe, const std::string& found_line) {
    run->env.emplace_back("STANDIN_OLLAMA_PULL_INTERVAL_MS", "20");
    run->start();
    const Status done = wait_done();
    EXPECT_EQ(done.phase, "ready");
    EXPECT_TRUE(run->logged(found_line)) << testing::PrintToString(run->log());
    EXPECT_TRUE(run->logged("Ollama HTTP API lista en 127.0.0.1:11434")) << testing::PrintToString(run->log());
    auto pid = run->started_engine_pid();
    ASSERT_TRUE(pid) << testing::PrintToString(run->log());
    ASSERT_TRUE(alive(*pid));
    EXPECT_EQ(exe_of(*pid), fs::canonical(exe).string());
    expect_engine_environment(*pid);
    EXPECT_EQ(hosttest::read_file(run->engine_folder() + "/active_model.txt"), expected_model());
  }

  // A run whose PATH holds the stand-in engine, started by `parent` when
  // given, up to the engine started from there.
  void engine_on_path_is_started(std::vector<std::string> parent = {}) {
    make_run();
    const std::string dir = run->root.path + "/pathbin";
    place_engine(dir + "/ollama");
    run->path = dir + ":/usr/bin:/bin";
    run->parent = std::move(parent);
    expect_no_other_engine_on_path(dir);
    engine_is_started(dir + "/ollama", "Arrancando Ollama del PATH (la app lo detendra al cerrar)");
  }

  // The window's close, honoured once the early-close rule lets it go, and
  // the clean stop that follows.
  void close_window_and_stop() {
    Display x;
    const unsigned long w = main_window(x);
    ASSERT_NE(w, 0u);
    // The engine can be up before the close rule lets the window go.
    EXPECT_TRUE(close_until_honoured(x, w, *run->child, run->log_path(), kEarlyClose, 60s))
        << testing::PrintToString(run->log());
    expect_clean_stop("RunEvent::WindowEvent CloseRequested");
  }
};

TEST_F(E2eEngine, NoEngineAndNoReleaseSiteOpensWithoutAi) {
  make_run();
  expect_no_other_engine_on_path();
  run->start();
  Display x;
  const unsigned long w = main_window(x);
  ASSERT_NE(w, 0u);

  expect_opens_without_ai();
  EXPECT_TRUE(run->logged(std::string("Descargando ") + kReleaseUrl)) << testing::PrintToString(run->log());
  EXPECT_TRUE(run->logged_prefix("No se pudo instalar Ollama portable: descarga Ollama: "))
      << testing::PrintToString(run->log());

  // Without an engine the page still leaves for the editor.
  const Status done = wait_done();
  EXPECT_EQ(done.phase, "ready");
  EXPECT_EQ(done.message, "Abriendo la aplicación...");
  EXPECT_TRUE(run->logged("Omitiendo pull: API Ollama no disponible")) << testing::PrintToString(run->log());
  const auto g = x.geometry(w);
  ASSERT_TRUE(g);
  EXPECT_TRUE(wait_colour(x, g->x + 20, g->y + g->height - 40, kEditorSideBar, 30s));
  EXPECT_FALSE(run->started_engine_pid());
  EXPECT_FALSE(fs::exists(run->engine_folder() + "/runtime/bin/ollama"));
  EXPECT_FALSE(fs::exists(run->engine_folder() + "/download/ollama-linux-amd64.tar.zst"));

  x.request_close(w);
  expect_clean_stop("RunEvent::WindowEvent CloseRequested");
}

TEST_F(E2eEngine, EngineFromTheReleaseSiteIsInstalledStartedAndStopped) {
  start_release_site();
  make_run();
  expect_no_other_engine_on_path();
  const std::string runtime = run->engine_folder() + "/runtime";
  const std::string archive = run->engine_folder() + "/download/ollama-linux-amd64.tar.zst";
  engine_is_started(runtime + "/bin/ollama", "Ollama portable listo: " + runtime + "/bin/ollama");

  EXPECT_TRUE(run->logged(std::string("Descargando ") + kReleaseUrl)) << testing::PrintToString(run->log());
  EXPECT_TRUE(run->logged("Extrayendo " + archive + " -> " + runtime)) << testing::PrintToString(run->log());
  EXPECT_FALSE(fs::exists(archive)) << "the archive stays after a good install";
  EXPECT_TRUE(fs::exists(runtime + "/lib/ollama/libggml-standin.so")) << "the archive was not unpacked whole";
  auto history = run->status->history();
  auto seen = [&](const std::string& phase, const std::string& prefix) {
    return std::any_of(history.begin(), history.end(),
                       [&](const Status& s) { return s.phase == phase && s.message.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(seen("downloading", "Descargando el motor local - ")) << describe(history);
  EXPECT_TRUE(seen("ollama", "Extrayendo el motor local...")) << describe(history);
  EXPECT_TRUE(seen("ollama", "Iniciando el motor local...")) << describe(history);

  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested");
  EXPECT_TRUE(run->logged("kill_ollama_child: terminando Ollama iniciado por Lumetta (pid " +
                          std::to_string(run->started_engine_pid().value_or(0)) + ")"));
}

// Downloaded code runs only when it matches the release's checksum list.
TEST_F(E2eEngine, ReleaseArchiveFailingItsChecksumIsNeitherUnpackedNorRun) {
  start_release_site("bad-checksum");
  make_run();
  expect_no_other_engine_on_path();
  run->start();
  expect_opens_without_ai();
  EXPECT_TRUE(run->logged_prefix("No se pudo instalar Ollama portable: verificacion sha256: "))
      << testing::PrintToString(run->log());
  EXPECT_FALSE(run->logged_prefix("Extrayendo ")) << testing::PrintToString(run->log());
  EXPECT_FALSE(fs::exists(run->engine_folder() + "/runtime/bin/ollama"));
  EXPECT_FALSE(fs::exists(run->engine_folder() + "/download/ollama-linux-amd64.tar.zst"));
  EXPECT_EQ(wait_done().phase, "ready");
  EXPECT_FALSE(run->started_engine_pid());

  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested");
}

// An unpacking that stops halfway (here the disk "fills" after bin/) leaves
// nothing in runtime: the next launch does not take the half engine for a
// whole one, downloads again and starts what it unpacked whole.
TEST_F(E2eEngine, UnpackingCutOffIsNeverStartedAndTheNextLaunchDownloadsAgain) {
  start_release_site();
  make_run();
  expect_no_other_engine_on_path();
  const std::string runtime = run->engine_folder() + "/runtime";
  const std::string staging = run->engine_folder() + "/runtime.staging";
  run->path = std::string(TESSARYN_STANDIN_TOOLS) + ":/usr/bin:/bin";
  run->env = {{"STANDIN_TAR", "fail"}};
  run->start();
  expect_opens_without_ai();
  EXPECT_TRUE(run->logged("No se pudo instalar Ollama portable: extractor salio con exit code: 2"))
      << testing::PrintToString(run->log());
  EXPECT_TRUE(fs::exists(staging + "/bin/ollama")) << "the stand-in tar did not unpack bin/";
  EXPECT_FALSE(fs::exists(runtime + "/bin/ollama")) << "a half engine was put in runtime";
  EXPECT_EQ(wait_done().phase, "ready");
  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested");

  // The next launch, with a tar that works.
  const size_t first_run_lines = run->log().size();
  run->path = "/usr/bin:/bin";
  run->env.clear();
  // The first run's last status, which already lets the page leave.
  fs::remove(run->data + "/desktop_status.json");
  run->status = std::make_unique<StatusRecorder>(run->data);
  engine_is_started(runtime + "/bin/ollama", "Ollama portable listo: " + runtime + "/bin/ollama");
  const auto log = run->log();
  const std::vector<std::string> second(log.begin() + static_cast<long>(first_run_lines), log.end());
  auto has_prefix = [&](const std::string& prefix) {
    return std::any_of(second.begin(), second.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(has_prefix(std::string("Descargando ") + kReleaseUrl)) << testing::PrintToString(second);
  EXPECT_FALSE(has_prefix("Arrancando Ollama portable existente")) << testing::PrintToString(second);
  EXPECT_TRUE(fs::exists(runtime + "/lib/ollama/libggml-standin.so"));
  EXPECT_FALSE(fs::exists(staging));
  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested");
}

// Another engine took the port first: the one the launcher started ends at
// once. The wait for it ends too, nothing claims it later, and the shutdown
// does not "stop" a pid that is gone.
TEST_F(E2eEngine, EngineEndingDuringItsReadinessWaitIsLetGo) {
  make_run();
  expect_no_other_engine_on_path();
  const std::string exe = run->engine_folder() + "/runtime/bin/ollama";
  place_engine(exe);
  run->env = {{"STANDIN_OLLAMA_SERVE_EXIT", "1"}};
  run->start();
  auto ended = run->wait_log_prefix("Ollama (pid ", 30s);
  ASSERT_TRUE(ended) << testing::PrintToString(run->log());
  const auto pid = run->started_engine_pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(*ended, "Ollama (pid " + std::to_string(*pid) + ") termino antes de responder en /api/tags: exit code: 1");
  EXPECT_EQ(wait_done(30s).phase, "ready");
  EXPECT_TRUE(run->logged("Omitiendo pull: API Ollama no disponible")) << testing::PrintToString(run->log());
  EXPECT_FALSE(run->logged("Ollama arranco pero /api/tags no respondio a tiempo"));
  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested");
  EXPECT_FALSE(run->logged_prefix("kill_ollama_child")) << testing::PrintToString(run->log());
}

// The engine starts its runner and is killed during its readiness wait (the
// OOM killer, a crash). The runner it leaves holds a model's memory and is
// ended when the engine is reaped, whether the launcher then stops in order
// or is killed itself.
TEST_F(E2eEngine, ARunnerThatAnEngineLeavesBehindIsEnded) {
  for (const int end_by : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(end_by == SIGTERM ? "orderly stop" : "launcher killed");
    make_run();
    expect_no_other_engine_on_path();
    const std::string exe = run->engine_folder() + "/runtime/bin/ollama";
    place_engine(exe);
    const std::string runner_file = run->root.path + "/runner.pid";
    run->env = {{"STANDIN_OLLAMA_CRASH", "1"}, {"STANDIN_OLLAMA_RUNNER_PID_FILE", runner_file}};
    run->start();
    auto ended = run->wait_log_prefix("Ollama (pid ", 30s);
    ASSERT_TRUE(ended) << testing::PrintToString(run->log());
    const auto pid = run->started_engine_pid();
    ASSERT_TRUE(pid);
    EXPECT_EQ(*ended, "Ollama (pid " + std::to_string(*pid) + ") termino antes de responder en /api/tags: signal: 9");
    pid_t runner = 0;
    std::istringstream(hosttest::read_file(runner_file)) >> runner;
    ASSERT_GT(runner, 0);
    EXPECT_TRUE(run->logged("process_group: ollama (pid " + std::to_string(*pid) +
                            ") termino por su cuenta; su grupo seguia en marcha y se termino con SIGKILL: " +
                            std::to_string(runner) + " (ollama)"))
        << testing::PrintToString(run->log());
    EXPECT_EQ(wait_done(30s).phase, "ready");

    run->child->signal(end_by);
    if (end_by == SIGTERM) {
      expect_clean_stop("RunEvent::ExitRequested");
    } else {
      ASSERT_TRUE(run->child->wait_exit(10s));
      EXPECT_TRUE(eventually([&] { return processes_under(run->root.path).empty(); }, 2s))
          << testing::PrintToString(processes_under(run->root.path));
    }
    EXPECT_FALSE(alive(runner)) << "the runner outlived the launcher";
  }
}

// Something holds 11434, takes connections and never answers (a wedged
// engine, another program). The version test does not wait for it, the
// engine the launcher starts cannot bind and ends, and the window reaches
// the editor, with a portable engine and with one on PATH.
TEST_F(E2eEngine, AWedgedListenerOnTheEnginePortDoesNotHoldTheEditorBack) {
  for (const bool on_path : {false, true}) {
    SCOPED_TRACE(on_path ? "engine on PATH" : "portable engine");
    auto wedged = std::make_unique<test_ports::Holder>(kEnginePort);
    ASSERT_GE(wedged->fd, 0);
    make_run();
    std::string exe = run->engine_folder() + "/runtime/bin/ollama";
    std::string found = "Arrancando Ollama portable existente: " + exe;
    if (on_path) {
      exe = run->root.path + "/pathbin/ollama";
      run->path = run->root.path + "/pathbin:/usr/bin:/bin";
      found = "Arrancando Ollama del PATH (la app lo detendra al cerrar)";
    }
    place_engine(exe);
    run->start();
    Display x;
    const unsigned long w = main_window(x);
    ASSERT_NE(w, 0u);

    const Status done = wait_done(120s);
    EXPECT_EQ(done.phase, "ready");
    const auto g = x.geometry(w);
    ASSERT_TRUE(g);
    EXPECT_TRUE(wait_colour(x, g->x + 20, g->y + g->height - 40, kEditorSideBar, 30s));
    EXPECT_TRUE(run->logged(found)) << testing::PrintToString(run->log());
    const auto pid = run->started_engine_pid();
    ASSERT_TRUE(pid) << testing::PrintToString(run->log());
    EXPECT_TRUE(run->logged("Ollama (pid " + std::to_string(*pid) +
                            ") termino antes de responder en /api/tags: exit code: 1"))
        << testing::PrintToString(run->log());
    EXPECT_TRUE(run->logged("Omitiendo pull: API Ollama no disponible")) << testing::PrintToString(run->log());
    EXPECT_FALSE(run->logged_prefix("binary_runs_version: ")) << testing::PrintToString(run->log());

    // Given up before the stop is judged: it holds the engine's port.
    wedged.reset();
    x.request_close(w);
    expect_clean_stop("RunEvent::WindowEvent CloseRequested");
  }
}

// An engine whose version command never ends is ended with what it started
// at the test's limit, and counts as one that does not run.
TEST_F(E2eEngine, AVersionTestThatNeverEndsIsEndedAtItsLimit) {
  make_run();
  expect_no_other_engine_on_path();
  const std::string exe = run->engine_folder() + "/runtime/bin/ollama";
  place_engine(exe);
  const std::string pid_file = run->root.path + "/version.pids";
  run->env = {{"STANDIN_OLLAMA_VERSION_HANG", "1"}, {"STANDIN_OLLAMA_VERSION_PID_FILE", pid_file}};
  run->start();
  pid_t version = 0, child = 0;
  ASSERT_TRUE(eventually(
      [&] {
        std::istringstream(hosttest::read_file(pid_file)) >> version >> child;
        return child > 0;
      },
      30s))
      << testing::PrintToString(run->log());
  EXPECT_TRUE(run->wait_log("binary_runs_version: " + exe + " --version no termino en 30 s; se detiene con su grupo de procesos",
                            60s))
      << testing::PrintToString(run->log());
  EXPECT_TRUE(eventually([&] { return !alive(version) && !alive(child); }, 2s));
  EXPECT_FALSE(run->logged_prefix("Arrancando Ollama portable existente")) << testing::PrintToString(run->log());
  expect_opens_without_ai();
  EXPECT_EQ(wait_done().phase, "ready");
  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested");
}

TEST_F(E2eEngine, PortableCopyIsStartedAndStopped) {
  make_run();
  expect_no_other_engine_on_path();
  const std::string exe = run->engine_folder() + "/runtime/bin/ollama";
  place_engine(exe);
  engine_is_started(exe, "Arrancando Ollama portable existente: " + exe);
  run->child->signal(SIGTERM);
  expect_clean_stop("RunEvent::ExitRequested");
}

TEST_F(E2eEngine, EngineOnPathIsStartedAndStopped) {
  engine_on_path_is_started();
  close_window_and_stop();
}

// A parent may hand on an ignored SIGCHLD (which makes the kernel reap every
// child itself) or signals blocked in its mask; an exec keeps both. Whatever
// it hands on, the engine on PATH is tested, started and stopped at close,
// by the window or by the signal that the state held back.
TEST_F(E2eEngine, EngineOnPathWhateverSignalStateTheParentHandsOn) {
  auto bit = [](int sig) { return 1ull << (sig - 1); };
  const struct {
    const char* state;
    int close_by;  // the signal that ends the launcher; 0 for the window's close
    unsigned long long ignored, blocked;
  } cases[] = {
      {"ignore-CHLD", 0, bit(SIGCHLD), 0},
      {"block-CHLD", 0, 0, bit(SIGCHLD)},
      {"block-TERM", SIGTERM, 0, bit(SIGTERM)},
      {"block-INT", SIGINT, 0, bit(SIGINT)},
      {"ignore-HUP,block-HUP", SIGHUP, bit(SIGHUP), bit(SIGHUP)},
      {"ignore-CHLD,ignore-PIPE,block-CHLD,block-TERM,block-INT,block-HUP", SIGTERM, bit(SIGCHLD) | bit(SIGPIPE),
       bit(SIGCHLD) | bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP)},
  };
  const unsigned long long named = bit(SIGCHLD) | bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP) | bit(SIGPIPE);
  // The signals of the state in a line "Sig...:\tHEX" of /proc/PID/status.
  auto field = [&](const std::vector<std::string>& lines, const std::string& name) -> std::optional<unsigned long long> {
    for (const auto& l : lines)
      if (l.rfind(name + ":\t", 0) == 0) return std::stoull(l.substr(name.size() + 2), nullptr, 16) & named;
    return std::nullopt;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    {
      // What a program started in the parent's place begins with.
      Child probe({TESSARYN_SIGNAL_PARENT, c.state, "/bin/cat", "/proc/self/status"}, {});
      ASSERT_TRUE(probe.wait_line([](const std::string& l) { return l.rfind("SigCgt:", 0) == 0; }, 10s))
          << testing::PrintToString(probe.lines());
      EXPECT_EQ(field(probe.lines(), "SigIgn"), c.ignored) << testing::PrintToString(probe.lines());
      EXPECT_EQ(field(probe.lines(), "SigBlk"), c.blocked) << testing::PrintToString(probe.lines());
    }
    engine_on_path_is_started({TESSARYN_SIGNAL_PARENT, c.state});
    if (c.close_by) {
      run->child->signal(c.close_by);
      expect_clean_stop("RunEvent::ExitRequested");
    } else {
      close_window_and_stop();
    }
  }
}

}  // namespace
}  // namespace e2e
