/*
 * Checks launcher::invoke_handler, which answers page commands by exact name through the call's
 * resolve or reject callbacks, and returns false without calling either for names it does not
 * handle. It reads the shared state in fake::TestApp (status record, backend port, shutdown flag)
 * and reaches the window through the fake host, whose recorded calls and events, together with the
 * log lines, are what the tests check.
 */
#include "launcher/page_commands.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "fakes/test_app.h"
#include "shell/status.h"
#include "unit/backend/standin.h"

namespace {

// calls counts how many times either callback ran, so a test can tell an answer from none.
struct Answer {
  int calls = 0;
  std::optional<std::string> resolved;
  std::optional<std::string> rejected;
};

// Runs one page call; the page's arguments are junk on purpose.
bool invoke(fake::TestApp& t, const std::string& name, Answer& answer) {
  host::CommandCall call;
  call.name = name;
  // The tests expect addresses built from the registered port, not from these arguments.
  call.args_json = R"({"port":1,"url":"http://evil.invalid/"})";
  call.resolve = [&](std::string v) {
    ++answer.calls;
    answer.resolved = std::move(v);
  };
  call.reject = [&](std::string e) {
    ++answer.calls;
    answer.rejected = std::move(e);
  };
  return launcher::invoke_handler(t.app, call);
}

shell::AppStatus status_of(fake::TestApp& t) {
  std::lock_guard lock(t.state.app_status.mu);
  return t.state.app_status.value.status;
}

TEST(PageCommands, CurrentStatusAnswersTheRecordAsItIs) {
  fake::TestApp t;
  Answer a;
  ASSERT_TRUE(invoke(t, "current_status", a));
  // Unchanged, the answer is the JSON of the initial status; the second call shows that later
  // edits to the record appear as they are.
  EXPECT_EQ(a.resolved, shell::status_to_json(shell::initial_status()));
  {
    std::lock_guard lock(t.state.app_status.mu);
    t.state.app_status.value.status.backendError = "sin backend";
  }
  Answer b;
  ASSERT_TRUE(invoke(t, "current_status", b));
  EXPECT_NE(b.resolved->find(R"("backendError":"sin backend")"), std::string::npos);
  EXPECT_TRUE(t.log_lines().empty());
  EXPECT_TRUE(fake::events(t.host).empty());
}

TEST(PageCommands, OtherNamesAreLeftToTheHost) {
  fake::TestApp t;
  // Matching is exact: a different case, a trailing space, an empty name or another command is not
  // handled, and neither callback runs.
  for (const char* name : {"Current_status", "current_status ", "shutdown_app", ""}) {
    Answer a;
    EXPECT_FALSE(invoke(t, name, a)) << name;
    EXPECT_EQ(a.calls, 0) << name;
  }
}

TEST(PageCommands, WithoutABackendPortBothBackendCommandsAreRejected) {
  fake::TestApp t;
  for (const std::string name : {"navigate_to_backend", "retry_backend"}) {
    Answer a;
    // These commands are handled even without a port, but rejected with a message naming both the
    // port and the command.
    ASSERT_TRUE(invoke(t, name, a));
    ASSERT_TRUE(a.rejected.has_value()) << name;
    EXPECT_NE(a.rejected->find("port"), std::string::npos) << *a.rejected;
    EXPECT_NE(a.rejected->find(name), std::string::npos) << *a.rejected;
  }
  EXPECT_TRUE(t.log_lines().empty());
  EXPECT_TRUE(fake::calls(t.host).empty());
}

TEST(PageCommands, NavigateToBackendMovesTheWindowOnce) {
  fake::TestApp t;
  t.state.backend_port.register_port(7860);
  Answer first, second;
  ASSERT_TRUE(invoke(t, "navigate_to_backend", first));
  // Both calls resolve with "null", yet the host sees one navigate, show and focus, so only the
  // first call moves the window to the splash page.
  ASSERT_TRUE(invoke(t, "navigate_to_backend", second));
  EXPECT_EQ(first.resolved, "null");
  EXPECT_EQ(second.resolved, "null");
  const std::string splash = "http://127.0.0.1:7860/__splash/";
  EXPECT_EQ(fake::calls(t.host), (std::vector<std::string>{"navigate main " + splash, "show main", "focus main"}));
  auto lines = t.log_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "abriendo splash same-origin: " + splash);
  EXPECT_EQ(lines[1], "WebView navigate OK -> " + splash);
  EXPECT_EQ(lines[2], "open_splash_on_backend: run_on_main_thread OK");

  t.state.shutdown_state.store(true);
  Answer late;
  ASSERT_TRUE(invoke(t, "navigate_to_backend", late));
  EXPECT_EQ(late.rejected, "cierre en curso");
}

TEST(PageCommands, RetryBackendProbesThreeTimesAndOpensTheRootPage) {
  fake::TestApp t;
  standin::Server server(platform::env::Vars{});
  ASSERT_TRUE(server.wait_listening());
  t.state.backend_port.register_port(server.port);
  const std::string root = "http://127.0.0.1:" + std::to_string(server.port) + "/";
  // retry_backend resolves with the root address as a JSON string; the log shows
  // try_mark_backend_ready, the navigate probe and try_mark_backend_ready again before the window
  // moves to the root page.
  Answer a;
  ASSERT_TRUE(invoke(t, "retry_backend", a));
  EXPECT_EQ(a.resolved, "\"" + root + "\"");
  EXPECT_EQ(fake::calls(t.host), std::vector<std::string>{"navigate main " + root});
  std::vector<std::string> probes;
  for (const auto& l : t.log_lines()) {
    // Lines starting with "/api/desktop-ui: " are left out; every other line must match the list.
    if (l.rfind("/api/desktop-ui: ", 0) != 0) probes.push_back(l);
  }
  EXPECT_EQ(probes, (std::vector<std::string>{
                        "probe try_mark_backend_ready: health 200 + HTML en /",
                        "navigate_main_to_backend probe: ok=true health 200 + HTML en /",
                        "probe try_mark_backend_ready: health 200 + HTML en /",
                        "WebView navigate OK -> " + root,
                    }));
  EXPECT_FALSE(t.state.navigated.value) << "the root page is not the splash move";
  auto s = status_of(t);
  EXPECT_TRUE(s.canContinue);
  EXPECT_EQ(s.backendUrl, root);

  // A navigate failure in the host becomes a rejection carrying its text after "navigate fallo: ".
  t.host.navigate_error = "la vista no acepta la carga";
  Answer failed;
  ASSERT_TRUE(invoke(t, "retry_backend", failed));
  EXPECT_EQ(failed.rejected, "navigate fallo: la vista no acepta la carga");
}

TEST(PageCommands, RetryBackendRejectsWithTheDiagnostic) {
  fake::TestApp t;
  // With STANDIN_INDEX_EXISTS false the server has no UI page; the rejection carries the
  // diagnostic, the phase does not become warning and the window is not touched.
  standin::Server server(platform::env::Vars{{"STANDIN_INDEX_EXISTS", "false"}});
  ASSERT_TRUE(server.wait_listening());
  t.state.backend_port.register_port(server.port);
  Answer a;
  ASSERT_TRUE(invoke(t, "retry_backend", a));
  EXPECT_EQ(a.rejected,
            "El servidor aun no responde con la UI. Diagnostico: sidecar sin app/index.html empaquetado (rebuild "
            "PyInstaller)");
  EXPECT_NE(status_of(t).phase, "warning");
  EXPECT_TRUE(fake::calls(t.host).empty());
}

TEST(PageCommands, RetryBackendWhoseSecondProbeFails) {
  fake::TestApp t;
  // Healthy for the first probe only.
  standin::Server server(platform::env::Vars{{"STANDIN_HEALTH_OK_COUNT", "1"}});
  ASSERT_TRUE(server.wait_listening());
  t.state.backend_port.register_port(server.port);
  Answer a;
  ASSERT_TRUE(invoke(t, "retry_backend", a));
  // The second probe gets 503 from /api/health; that detail becomes the rejection, part of
  // backendError, the last log lines and last_probe, and the phase becomes warning while message
  // and percent keep their values.
  const std::string detail = "GET /api/health error: http://127.0.0.1:" + std::to_string(server.port) +
                             "/api/health: status code 503";
  EXPECT_EQ(a.rejected, detail);
  auto s = status_of(t);
  EXPECT_EQ(s.phase, "warning");
  EXPECT_EQ(s.backendError,
            "El servidor local no respondio: " + detail + ". Revise logs/ollama.log y reconstruya backend.exe.");
  EXPECT_EQ(s.message, "Iniciando servicios...") << "message and percent stay";
  EXPECT_EQ(s.percent, -1);
  auto lines = t.log_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "navigate_main_to_backend probe: ok=false " + detail);
  EXPECT_EQ(lines.back(), "navigate_main_to_backend: omitido (health/UI probe fallo)");
  EXPECT_EQ(t.state.last_probe.value, detail);
  // The last event sent to the host carries the same status as JSON.
  EXPECT_EQ(fake::events(t.host).back().second, shell::status_to_json(s));
}

// PATH replaced for one test.
struct PathOverride {
  explicit PathOverride(std::string path) : saved(platform::env::get("PATH")) { platform::env::set("PATH", path); }
  ~PathOverride() {
    if (saved) platform::env::set("PATH", *saved);
  }
  std::optional<std::string> saved;
};

TEST(PageCommands, OpenDocumentationHandsTheGuideToTheBrowser) {
  fake::TestApp t;
  const std::string seen = t.root + "/seen";
  const std::string opener = t.root + "/xdg-open";
  // The script writes its first argument to a temporary file and renames it, so a reader never
  // sees a half-written URL.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > " << seen << ".tmp && mv " << seen << ".tmp " << seen
                        << "\n";
  ::chmod(opener.c_str(), 0755);
  Answer a;
  {
    PathOverride path(t.root + ":/usr/bin:/bin");
    ASSERT_TRUE(invoke(t, "open_documentation", a));
  }
  EXPECT_EQ(a.resolved, "null");
  std::string url;
  // The opener may finish after invoke returns, so the test waits until the file has content
  // instead of reading it once.
  ASSERT_TRUE(standin::eventually([&] {
    url = standin::slurp(seen);
    return !url.empty();
  }));
  EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
  EXPECT_EQ(url.substr(url.size() - 10), "/guia.html") << url;

  // With PATH on a directory that does not exist, xdg-open cannot be found and the rejection names
  // it; neither call writes a log line.
  PathOverride none(t.root + "/nothing-here");
  Answer b;
  ASSERT_TRUE(invoke(t, "open_documentation", b));
  ASSERT_TRUE(b.rejected.has_value());
  EXPECT_NE(b.rejected->find("xdg-open"), std::string::npos) << *b.rejected;
  EXPECT_TRUE(t.log_lines().empty());
}

}  // namespace
