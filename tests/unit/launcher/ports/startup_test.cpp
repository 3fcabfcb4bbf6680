/*
 * Tests launcher::setup_start_sidecar: choosing the backend port, starting the sidecar with eight
 * environment variables, copying its output into logs/ollama.log under the data folder, and
 * starting the background tasks. It also covers the failure paths, where the sidecar is missing or
 * cannot start. SidecarFolder redirects where the sidecar is looked for, and EnvVars sets
 * variables for one test's scope. standin::TaskSeam records the tasks started, by name, and runs
 * them on demand, while StopLeftover stops a backend left running. Success tests end with
 * shutdown_app and a join so the reader finishes; failure tests check the warning status, that the
 * workers still start, and that status text stays valid JSON.
 */
#include "launcher/startup.h"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/process_stop.h"
#include "launcher/shutdown.h"
#include "engine/folders.h"
#include "engine/model.h"
#include "fakes/test_app.h"
#include "platform/process_tree.h"
#include "launcher/page_commands.h"
#include "shell/status.h"
#include "unit/backend/standin.h"

namespace {

// Variables set in the launcher's environment record for one test.
struct EnvVars {
  // Sets each pair on construction and unsets each name on destruction.
  explicit EnvVars(platform::env::Vars vars) : vars_(std::move(vars)) {
    for (const auto& [k, v] : vars_) platform::env::set(k, v);
  }
  ~EnvVars() {
    for (const auto& [k, v] : vars_) platform::env::unset(k);
  }
  platform::env::Vars vars_;
};

// Points the sidecar facility at `folder` (or makes it fail) for one test.
struct SidecarFolder {
  // The lambda returns the same Result, folder or error, on every call while this object lives.
  explicit SidecarFolder(platform::Result<std::string> folder) : seam({.folder = [folder] { return folder; }}) {}
  platform::ScopedSeam<platform::SidecarLookup> seam;
};

// Stops a backend that a failed assertion left running, so that the reader,
// joined by TaskSeam, can end. Declared after the TaskSeam.
struct StopLeftover {
  explicit StopLeftover(fake::TestApp& t) : t(t) {}
  ~StopLeftover() { backend::kill_backend_child(t.app, std::nullopt); }
  fake::TestApp& t;
};

// The three background tasks, in start order; they start whether or not the sidecar spawned.
const std::vector<std::string> kWorkers{"watch_backend_health", "ollama_bootstrap_thread", "watch_backend_ui"};

// Returns lines.size() when the line is absent, so EXPECT_LT(index, size) doubles as a presence
// check.
size_t index_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// Only NUL-terminated entries are kept: "A=1\0B" gives {"A=1"}, so each entry in the dump must end
// in a NUL.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The variables the launcher sets for the sidecar, in the order it sets them; the order check
// compares the dump's tail to this list.
const std::vector<std::string> kEight{"PORT",       "DATA_DIR",    "RUN_BY_DESKTOP", "PYTHONIOENCODING",
                                     "OLLAMA_URL", "OLLAMA_HOST", "OLLAMA_MODELS",  "OLLAMA_MODEL"};

TEST(SetupStartSidecar, LaunchesTheBackendWithItsEnvironmentAndCopiesItsOutput) {
  fake::TestApp t;
  // None of the eight in the launcher's own environment, where one would
  // keep its place.
  for (const std::string& name : kEight) platform::env::unset(name);
  ::mkdir(t.data_dir.c_str(), 0755);
  // The preferred port is asserted only when it was free before the start; otherwise any chosen
  // port is accepted.
  const bool preferred_free = platform::can_bind_loopback(7860);
  const std::string dump = t.root + "/env.dump";
  // Latin-1 "é"; on standard error, where nothing follows it, a line that
  // ends in a carriage return (a line feed read with it would end it instead).
  EnvVars env({{"STANDIN_ENV_DUMP", dump},
               {"STANDIN_STDOUT_HEX", "636166e9206c6174696e2d310d0a"},
               {"STANDIN_STDERR_HEX", "617669730a70726f677265736f203530250d"}});
  SidecarFolder folder(standin::folder());
  standin::TaskSeam tasks;
  // Declared after tasks, so it is destroyed first and stops the backend before TaskSeam joins the
  // reader.
  StopLeftover leftover(t);
  // An old start time and navigated set to true, so the test can see the call reset both.
  const auto long_ago = std::chrono::steady_clock::now() - std::chrono::hours(1);
  t.state.bootstrap_started.value = long_ago;
  t.state.navigated.value = true;
  // The call writes the initial status to the file but must leave this in-memory phase as it was.
  t.state.app_status.value.status.phase = "ollama";

  launcher::setup_start_sidecar(t.app);

  auto port = t.state.backend_port.get();
  ASSERT_TRUE(port.has_value());
  if (preferred_free) {
    EXPECT_EQ(*port, 7860);
  }
  const std::string p = std::to_string(*port);
  EXPECT_GT(t.state.bootstrap_started.value, long_ago);
  EXPECT_FALSE(t.state.navigated.value);
  EXPECT_EQ(t.read_file(t.data_dir + "/desktop_status.json"), shell::status_to_json(shell::initial_status()));
  EXPECT_EQ(t.state.app_status.value.status.phase, "ollama") << "the record itself is not touched";
  EXPECT_TRUE(fake::events(t.host).empty()) << "no status event";
  // The only host call allows the page origin built from the chosen port.
  EXPECT_EQ(fake::calls(t.host), std::vector<std::string>{"allow_page_origin http://127.0.0.1:" + p});
  std::vector<std::string> all{"read_sidecar_events"};
  all.insert(all.end(), kWorkers.begin(), kWorkers.end());
  // The reader comes first, then the workers; TaskSeam only records them, and the reader runs when
  // tasks.run asks below.
  EXPECT_EQ(tasks.names, all);
  ASSERT_TRUE(t.state.backend_state.value.has_value());
  const auto backend_pid = t.state.backend_state.value->pid();

  const std::string model = engine::model_for_ram();
  auto lines = t.log_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Puerto backend elegido: " + p);
  EXPECT_EQ(lines[1], "sidecar env OLLAMA_URL=http://127.0.0.1:11434 OLLAMA_MODEL=" + model +
                          " (agentes deben usar este si su modelo no esta)");

  // Running the reader copies the backend's output into the log, where its listening line shows
  // that the backend bound the chosen port.
  ASSERT_TRUE(tasks.run("read_sidecar_events"));
  ASSERT_TRUE(standin::eventually([&] {
    auto l = t.log_lines();
    return std::find(l.begin(), l.end(), "standin backend: listening on http://127.0.0.1:" + p + "/") != l.end();
  }));

  // The backend wrote the environment it received to the file named in STANDIN_ENV_DUMP.
  auto received = split_nul(standin::slurp(dump));
  auto value_of = [&](const std::string& name) -> std::optional<std::string> {
    for (const auto& e : received) {
      // Prefix match at position 0 on the name plus '='; the first match wins, so a repeated name
      // yields its earliest value.
      if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
    }
    return std::nullopt;
  };
  EXPECT_EQ(value_of("PORT"), p);
  EXPECT_EQ(value_of("DATA_DIR"), t.data_dir);
  EXPECT_EQ(value_of("RUN_BY_DESKTOP"), "1");
  EXPECT_EQ(value_of("PYTHONIOENCODING"), "utf-8");
  EXPECT_EQ(value_of("OLLAMA_URL"), "http://127.0.0.1:11434");
  EXPECT_EQ(value_of("OLLAMA_HOST"), "127.0.0.1:11434");
  EXPECT_EQ(value_of("OLLAMA_MODELS"), engine::ollama_models_dir());
  EXPECT_EQ(value_of("OLLAMA_MODEL"), model);
  EXPECT_EQ(value_of("STANDIN_ENV_DUMP"), dump) << "the rest of the launcher's environment is inherited";
  // The eight come after the launcher's own variables, in the order they are set.
  std::vector<std::string> order;
  for (const auto& e : received) order.push_back(e.substr(0, e.find('=')));
  // At most the last eight names; with fewer entries it takes them all, and the comparison then
  // fails.
  std::vector<std::string> tail(order.end() - std::min<size_t>(order.size(), kEight.size()), order.end());
  EXPECT_EQ(tail, kEight) << testing::PrintToString(order);

  launcher::shutdown_app(t.app, "RunEvent::Exit");
  // The reader ends only after shutdown closes the sidecar's channel, so this join waits on it.
  tasks.join();  // the reader ends once the channel has closed

  lines = t.log_lines();
  // The channel closes while shutdown_app confirms the stop; the reader's own
  // stop then finds the slot empty and logs nothing.
  EXPECT_LT(index_of(lines, "sidecar backend: canal de eventos cerrado (proceso terminó?)"), lines.size());
  // Exactly one stop announcement, shutdown's; the reader adds none.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "kill_backend_child: terminando sidecar backend (pid=" + std::to_string(backend_pid) + ")"),
            1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "kill_backend_child: OK"), 1);
  const std::string log = t.read_file(t.data_dir + "/logs/ollama.log");
  // Each copied line is followed by an extra blank line, hence the double line feed.
  EXPECT_NE(log.find("standin backend: pid " + std::to_string(backend_pid) + ", port " + p + "\n\n"),
            std::string::npos);
  // The Latin-1 byte is replaced so the log stays UTF-8, and the carriage return before the line
  // feed is kept as written.
  EXPECT_NE(log.find("caf\xEF\xBF\xBD latin-1\r\n\n"), std::string::npos) << log;
  // A line ended by a lone carriage return gets one line feed after it, not the blank line the
  // other lines get.
  EXPECT_NE(log.find("\navis\n\nprogreso 50%\r\n"), std::string::npos) << log;
  EXPECT_TRUE(platform::process_gone(backend_pid));
  EXPECT_TRUE(platform::can_bind_loopback(*port));
}

TEST(SetupStartSidecar, ABackendThatExitsIsStoppedWithItsPortAndItsWorker) {
  fake::TestApp t;
  const std::string pids = t.root + "/pids";
  // Per these settings the backend leaves a worker behind and crashes after 300 ms; the pid file
  // later gives the backend's pid, then the worker's.
  EnvVars env({{"STANDIN_GRANDCHILD", "1"},
               {"STANDIN_GRANDCHILD_LIFETIME_S", "60"},
               {"STANDIN_CRASH_AFTER_MS", "300"},
               {"STANDIN_PID_FILE", pids}});
  SidecarFolder folder(standin::folder());
  standin::TaskSeam tasks;
  StopLeftover leftover(t);
  launcher::setup_start_sidecar(t.app);
  ASSERT_TRUE(t.state.backend_state.value.has_value());
  const auto port = *t.state.backend_port.get();
  ASSERT_TRUE(tasks.run("read_sidecar_events"));
  // The worker keeps the output pipes open: only the reap ends the reader.
  tasks.join();

  long backend_pid = 0, worker = 0;
  std::ifstream(pids) >> backend_pid >> worker;
  ASSERT_GT(worker, 0);
  auto lines = t.log_lines();
  const size_t crash = index_of(lines, "standin backend: crashing");
  const size_t closed = index_of(lines, "sidecar backend: canal de eventos cerrado (proceso terminó?)");
  ASSERT_LT(crash, lines.size());
  ASSERT_LT(closed, lines.size());
  EXPECT_LT(crash, closed);
  // After the channel closes, the reader's stop adds exactly three lines and nothing follows them.
  ASSERT_EQ(lines.size(), closed + 4);
  EXPECT_EQ(lines[closed + 1], "kill_backend_child: terminando sidecar backend (pid=" + std::to_string(backend_pid) + ")");
  EXPECT_EQ(lines[closed + 2], "kill_backend_child: pid=" + std::to_string(backend_pid) + " terminado; puerto Some(" +
                                   std::to_string(port) + ") sin listener y enlazable");
  EXPECT_EQ(lines[closed + 3], "kill_backend_child: OK");
  EXPECT_FALSE(t.state.backend_state.value.has_value());
  // The worker is gone as well, although only the backend was in the slot.
  EXPECT_TRUE(platform::process_gone(static_cast<platform::Pid>(worker)));
  EXPECT_TRUE(platform::can_bind_loopback(port));
}

TEST(SetupStartSidecar, MissingExecutableIsASpawnErrorAndTheThreadsStillStart) {
  fake::TestApp t;
  fake::TempDir empty;
  SidecarFolder folder(empty.path);
  standin::TaskSeam tasks;
  // A distinctive percent shows that the failure status keeps the previous percent.
  t.state.app_status.value.status.percent = 7;
  launcher::setup_start_sidecar(t.app);

  // The launcher looks for the backend as the file named backend inside the sidecar folder.
  const std::string error = "cannot start " + empty.path + "/backend: No such file or directory";
  auto lines = t.log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "spawn error: " + error);
  auto s = t.state.app_status.value.status;
  EXPECT_EQ(s.phase, "warning");
  EXPECT_EQ(s.message, "No se pudo iniciar el servidor: " + error);
  EXPECT_EQ(s.backendError, s.message);
  EXPECT_EQ(s.percent, 7);
  // Without a backend the reader task is not started; only the three workers are.
  EXPECT_EQ(tasks.names, kWorkers);
  EXPECT_FALSE(t.state.backend_state.value.has_value());
  // The port is chosen before the spawn fails and stays registered.
  EXPECT_TRUE(t.state.backend_port.get().has_value());
}

// A launcher folder whose name is not UTF-8 (Latin-1 "ñ") and no backend in
// it: the error text carries the path, and the status keeps it as valid
// UTF-8, so the status file is JSON and current_status answers.
TEST(SetupStartSidecar, AFolderNameThatIsNotUtf8LeavesTheStatusValid) {
  fake::TestApp t;
  ::mkdir(t.data_dir.c_str(), 0755);
  const std::string folder = t.root + "/espa\xf1ol";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  SidecarFolder sidecars(folder);
  standin::TaskSeam tasks;
  launcher::setup_start_sidecar(t.app);

  // In the path shown, the byte that is not UTF-8 is replaced, keeping the text valid UTF-8.
  const std::string shown = t.root + "/espa\xEF\xBF\xBDol/backend";
  auto s = t.state.app_status.value.status;
  EXPECT_EQ(s.message, "No se pudo iniciar el servidor: cannot start " + shown + ": No such file or directory");
  EXPECT_EQ(s.backendError, s.message);
  // Parsed with exceptions off, so malformed text becomes a discarded value instead of throwing.
  const auto file = nlohmann::json::parse(t.read_file(t.data_dir + "/desktop_status.json"), nullptr, false);
  ASSERT_FALSE(file.is_discarded()) << "desktop_status.json is no JSON";
  EXPECT_EQ(file["message"], s.message);

  // The bridge hands the page only answers that are JSON.
  std::optional<std::string> answer;
  host::CommandCall call;
  call.name = "current_status";
  call.resolve = [&](std::string result) { answer = std::move(result); };
  call.reject = [](std::string error) { ADD_FAILURE() << error; };
  // Calls current_status as the page would; resolve stores the answer and reject fails the test.
  ASSERT_TRUE(launcher::invoke_handler(t.app, call));
  ASSERT_TRUE(answer);
  ASSERT_TRUE(nlohmann::json::accept(*answer)) << *answer;
  EXPECT_EQ(nlohmann::json::parse(*answer)["backendError"], s.message);
}

TEST(SetupStartSidecar, UnknownOwnFolderIsAMissingSidecar) {
  fake::TestApp t;
  // The lookup of the launcher's own folder fails, which is reported as a missing sidecar, not as
  // a spawn error.
  SidecarFolder folder(platform::error("readlink /proc/self/exe: No such file or directory"));
  standin::TaskSeam tasks;
  launcher::setup_start_sidecar(t.app);

  // The lookup's text is kept whole behind the launcher's own prefix.
  const std::string error = "cannot find the launcher's own folder: readlink /proc/self/exe: No such file or directory";
  auto lines = t.log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "sidecar missing: " + error);
  auto s = t.state.app_status.value.status;
  EXPECT_EQ(s.phase, "warning");
  EXPECT_EQ(s.message, "Backend no encontrado en el instalador: " + error);
  EXPECT_EQ(s.backendError, s.message);
  EXPECT_EQ(tasks.names, kWorkers);
}

}  // namespace
