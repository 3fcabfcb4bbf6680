// The real launcher under X: its window, its page, the close rule, the
// signals that end it, and one launcher per data folder. Each run gets its
// own copy of the program (nothing called backend beside it), APPDATA and
// HOME.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "host_test_util.h"

using namespace hosttest;
namespace fs = std::filesystem;

namespace {

bool has_display() { return std::getenv("DISPLAY") != nullptr; }

constexpr unsigned kPageBackground = 0x6FBCE8;
constexpr const char* kEarlyClose = "CloseRequested temprano ignorado hasta iniciar el splash";

// True once `cond` holds, asked every 50 ms up to `timeout`.
bool eventually_true(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

struct Launcher {
  TempDir root;
  // The launcher downloads an engine when it finds none; these runs have
  // none, and the download must go nowhere.
  DeadProxy proxy;
  std::string exe = root.path + "/bin/tessaryn";
  std::string appdata = root.path + "/appdata";
  std::string home = root.path + "/home";
  std::unique_ptr<Child> child;

  Launcher() {
    fs::create_directories(root.path + "/bin");
    fs::create_directories(appdata);
    fs::create_directories(home);
    fs::copy_file(TESSARYN_LAUNCHER, exe);
  }
  std::string data_dir() const { return appdata + "/Tessaryn"; }
  std::vector<std::string> log() const { return read_lines(log_path()); }
  std::string log_path() const { return data_dir() + "/logs/ollama.log"; }
  bool logged(const std::string& line) const {
    auto l = log();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  // True once `line` is in the log; false when the launcher ended or
  // `timeout` passed first.
  bool wait_logged(const std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!logged(line)) {
      if (child->wait_exit(0ms) || std::chrono::steady_clock::now() >= deadline) return logged(line);
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  Child& start(const std::string& display = "", const std::string& appdata_dir = "",
               std::vector<std::pair<std::string, std::string>> env = {}) {
    for (auto& entry : proxy.env()) env.push_back(std::move(entry));
    env.emplace_back("APPDATA", appdata_dir.empty() ? appdata : appdata_dir);
    env.emplace_back("HOME", home);
    if (!display.empty()) env.emplace_back("DISPLAY", display);
    child = std::make_unique<Child>(std::vector<std::string>{exe}, env);
    return *child;
  }
};

void expect_orderly_exit(Launcher& l, const std::string& reason) {
  auto code = l.child->wait_exit(30s);
  ASSERT_TRUE(code) << "still running";
  EXPECT_EQ(*code, 0) << testing::PrintToString(l.child->lines());
  auto log = l.log();
  auto first = std::find_if(log.begin(), log.end(), [](auto& s) { return s.rfind("shutdown_app: ", 0) == 0; });
  ASSERT_NE(first, log.end()) << testing::PrintToString(log);
  EXPECT_EQ(*first, "shutdown_app: " + reason);
  EXPECT_TRUE(l.logged("shutdown_app: procesos propios terminados y puertos liberados")) << testing::PrintToString(log);
}

TEST(Launcher, WindowOpensCentredOnTheEmbeddedPage) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  Launcher l;
  Child& c = l.start();
  Display x;
  ASSERT_TRUE(x.ok());
  auto w = x.find_window(c.pid(), "Tessaryn", 30s);
  ASSERT_TRUE(w) << testing::PrintToString(c.lines());
  auto g = x.geometry(*w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 1440);
  EXPECT_EQ(g->height, 900);
  auto [sw, sh] = x.screen_size();
  EXPECT_EQ(g->x, (sw - 1440) / 2);
  EXPECT_EQ(g->y, (sh - 900) / 2);
  EXPECT_EQ(x.min_size(*w), std::make_pair(1100, 700));
  EXPECT_TRUE(x.wait_colour(g->x + 6, g->y + 6, kPageBackground, 30s))
      << std::hex << "shows " << x.pixel(g->x + 6, g->y + 6).value_or(0);
  c.signal(SIGTERM);
  expect_orderly_exit(l, "RunEvent::ExitRequested");
}

// Whatever is dropped onto the splash, the window keeps it: the drop reaches
// the launcher, which ignores it, and the page stays with its bridge.
TEST(Launcher, DropsLeaveTheSplashInPlace) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  Launcher l;
  const std::string dropped = l.root.path + "/dropped.html";
  { std::ofstream(dropped) << "<!DOCTYPE html><body style='background:#FF0000'></body>"; }
  Child& c = l.start();
  Display x;
  auto w = x.find_window(c.pid(), "Tessaryn", 30s);
  ASSERT_TRUE(w) << testing::PrintToString(c.lines());
  auto g = x.geometry(*w);
  ASSERT_TRUE(g);
  ASSERT_TRUE(x.wait_colour(g->x + 6, g->y + 6, kPageBackground, 30s));
  const std::string link = "http://127.0.0.1:9/editor.html";
  const DragOffer offers[] = {
      {{"text/uri-list", "file://" + dropped + "\r\n"}},
      {{"text/uri-list", link + "\r\n"}, {"_NETSCAPE_URL", link + "\nlink"}},
  };
  for (const DragOffer& offer : offers) {
    DropOutcome o = x.drop(*w, g->x + 100, g->y + g->height - 100, offer, 20s);
    EXPECT_TRUE(o.dropped && o.finished) << offer[0].second;
    // Nothing marks that a page was not loaded: the splash is watched for
    // as long as a dropped page takes to show here.
    std::optional<unsigned> shown;
    EXPECT_FALSE(eventually_true([&] { return (shown = x.pixel(g->x + 6, g->y + 6)) != kPageBackground; }, 1500ms))
        << std::hex << "the dropped page replaced the splash: shows " << shown.value_or(0);
  }
  EXPECT_FALSE(c.wait_exit(0ms));
  c.signal(SIGTERM);
  expect_orderly_exit(l, "RunEvent::ExitRequested");
}

// A logout or a kill is an exit request, not a close request: no two-second
// rule holds it back.
TEST(Launcher, SignalsRunTheOrderlyShutdown) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Launcher l;
    Child& c = l.start();
    Display x;
    ASSERT_TRUE(x.find_window(c.pid(), "Tessaryn", 30s));
    c.signal(sig);
    expect_orderly_exit(l, "RunEvent::ExitRequested");
  }
}

TEST(Launcher, EarlyCloseIsRefusedLaterCloseExits) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  Launcher l;
  const auto spawned = std::chrono::steady_clock::now();
  Child& c = l.start();
  Display x;
  auto w = x.find_window(c.pid(), "Tessaryn", 30s);
  ASSERT_TRUE(w);
  x.request_close(*w);
  const auto sent = std::chrono::steady_clock::now();
  // Refused and logged, or honoured and the launcher ends.
  const bool refused = l.wait_logged(kEarlyClose, 30s);
  if (sent - spawned >= 1800ms && !refused)
    GTEST_SKIP() << "the window took too long to appear to send a close within two seconds";
  EXPECT_TRUE(refused) << testing::PrintToString(l.log());
  EXPECT_FALSE(c.wait_exit(0ms)) << "an early close ended the launcher";
  EXPECT_TRUE(x.find_window(c.pid(), "Tessaryn", 1s));
  EXPECT_FALSE(l.logged("shutdown_app: RunEvent::WindowEvent CloseRequested"));

  // The hook stored its instant before the window showed, so two seconds
  // after the first close have passed since then as well.
  std::this_thread::sleep_until(sent + 2100ms);
  x.request_close(*w);
  expect_orderly_exit(l, "RunEvent::WindowEvent CloseRequested");
}

TEST(Launcher, SecondLauncherOnTheSameDataFolderFails) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  Launcher first;
  Child& a = first.start();
  Display x;
  ASSERT_TRUE(x.find_window(a.pid(), "Tessaryn", 30s));

  Launcher second;
  Child& b = second.start("", first.appdata);
  auto code = b.wait_exit(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  auto out = b.lines();
  ASSERT_EQ(out.size(), 1u) << testing::PrintToString(out);
  EXPECT_EQ(out[0].rfind("error al construir la app de escritorio: ", 0), 0u) << out[0];
  EXPECT_NE(out[0].find("otro lanzador"), std::string::npos) << out[0];
  EXPECT_FALSE(x.find_window(b.pid(), "Tessaryn", 0ms));

  EXPECT_FALSE(a.wait_exit(0ms)) << "the first launcher ended";
  EXPECT_TRUE(x.find_window(a.pid(), "Tessaryn", 1s));
  // The second one got no further than its host: no port chosen, nothing
  // started, nothing logged.
  auto log = first.log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& s) { return s.rfind("Puerto backend elegido", 0) == 0; }),
            1)
      << testing::PrintToString(log);
  a.signal(SIGTERM);
  expect_orderly_exit(first, "RunEvent::ExitRequested");
}

// A host that cannot be built ends the launcher before it writes a file or
// starts a process.
TEST(Launcher, WithoutADisplayItEndsBeforeAnyFile) {
  Launcher l;
  Env env = l.proxy.env();
  env.emplace_back("APPDATA", l.appdata);
  env.emplace_back("HOME", l.home);
  l.child = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", l.exe}, env);
  auto code = l.child->wait_exit(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  auto out = l.child->lines();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().rfind("error al construir la app de escritorio: ", 0), 0u) << out.back();
  EXPECT_TRUE(fs::is_empty(l.appdata)) << "files were written";
}

// A data folder that cannot be written (a file in its place: as root, mode
// bits would not stop the writes) keeps no log and no web storage, but the
// launcher still shows its page and ends cleanly.
TEST(Launcher, UnwritableDataFolderStillShowsThePage) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  Launcher l;
  { std::ofstream(l.data_dir()) << "not a folder\n"; }
  Child& c = l.start();
  Display x;
  auto w = x.find_window(c.pid(), "Tessaryn", 30s);
  ASSERT_TRUE(w) << testing::PrintToString(c.lines());
  auto g = x.geometry(*w);
  ASSERT_TRUE(g);
  EXPECT_TRUE(x.wait_colour(g->x + 6, g->y + 6, kPageBackground, 30s));
  c.signal(SIGTERM);
  EXPECT_EQ(c.wait_exit(30s), 0);
  EXPECT_EQ(read_file(l.data_dir()), "not a folder\n");
}

// The page's local storage lives in the data folder and outlasts the run;
// the next launcher on that folder starts normally.
TEST(Launcher, WebStorageIsKeptFromOneStartToTheNext) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  Launcher l;
  {
    Child& c = l.start();
    Display x;
    auto w = x.find_window(c.pid(), "Tessaryn", 30s);
    ASSERT_TRUE(w);
    auto g = x.geometry(*w);
    ASSERT_TRUE(x.wait_colour(g->x + 6, g->y + 6, kPageBackground, 30s));
    ASSERT_EQ(close_until_honoured(x, *w, c, l.log_path(), kEarlyClose, 60s), 0) << testing::PrintToString(l.log());
  }
  const std::string key = "tessaryn-splash-frame";
  std::string key16;
  for (char ch : key) key16 += std::string{ch, '\0'};
  bool found = false;
  for (const auto& f : fs::recursive_directory_iterator(l.data_dir() + "/webview")) {
    if (!f.is_regular_file()) continue;
    const std::string bytes = read_file(f.path().string());
    if (bytes.find(key) != std::string::npos || bytes.find(key16) != std::string::npos) found = true;
  }
  EXPECT_TRUE(found) << "no stored entry " << key << " under " << l.data_dir() << "/webview";

  Child& again = l.start();
  Display x;
  EXPECT_TRUE(x.find_window(again.pid(), "Tessaryn", 30s)) << testing::PrintToString(again.lines());
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait_exit(30s), 0);
}

// A launcher with the stand-in backend beside it, whose front-end folder
// holds `pages` (name and text). The launcher moves its window there.
struct BackendRun {
  Launcher l;
  std::string origin;  // the backend's, once its port was chosen

  explicit BackendRun(const std::vector<std::pair<std::string, std::string>>& pages, Env env = {}) {
    fs::copy_file(TESSARYN_STANDIN_BACKEND, l.root.path + "/bin/backend");
    const std::string dir = l.root.path + "/backend-ui";
    fs::create_directories(dir);
    for (const auto& [name, text] : pages) std::ofstream(dir + "/" + name) << text;
    env.emplace_back("STANDIN_UI_DIR", dir);
    Child& c = l.start("", "", env);
    std::string port;
    for (int i = 0; i < 300 && port.empty(); ++i) {
      for (const auto& line : l.log())
        if (line.rfind("Puerto backend elegido: ", 0) == 0) port = line.substr(24);
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(port.empty()) << testing::PrintToString(c.lines());
    if (!port.empty()) origin = "http://127.0.0.1:" + port;
  }
  // True once the window was moved to the backend's splash page and then, by
  // retry_backend, to its root.
  bool retried() {
    bool moved = false, root = false;
    for (int i = 0; i < 600 && !root && !origin.empty(); ++i) {
      moved = moved || l.logged("WebView navigate OK -> " + origin + "/__splash/");
      root = l.logged("WebView navigate OK -> " + origin + "/");
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(moved) << testing::PrintToString(l.log());
    return root;
  }
  void stop() {
    l.child->signal(SIGTERM);
    expect_orderly_exit(l, "RunEvent::ExitRequested");
  }
};

// With a stand-in backend beside it, the launcher moves its window to the
// backend's splash page. A page there may call the launcher's page commands
// but no host command; this one calls retry_backend only when that holds,
// which shows in the log as a navigation to the backend's root. It does so
// at the address it was moved to, and again at an address the web view
// keeps as it was written, with a stray '%' and an escape that is no UTF-8.
TEST(Launcher, BackendPagesGetPageCommandsButNoHostCommands) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  for (const std::string query : {"", "?x=100%&y=%FF"}) {
    SCOPED_TRACE(query);
    BackendRun run({{"index.html", R"(<!DOCTYPE html><meta charset="utf-8"><script>
  const api = window.__TESSARYN__;
  const query = ')" + query + R"(';
  const settle = (p) => p.then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: String(e) }));
  if (location.search !== query) {
    location.replace('/__splash/' + query);
  } else (async () => {
    const name = await settle(api.command.invoke('host.app.name'));
    const listen = await settle(api.event.listen('status', () => {}));
    const status = await settle(api.command.invoke('current_status'));
    if (!name.ok && !listen.ok && status.ok && status.value && typeof status.value.phase === 'string')
      await api.command.invoke('retry_backend');
  })();
</script>)"}});
    EXPECT_TRUE(run.retried()) << testing::PrintToString(run.l.log());
    run.stop();
  }
}

// Frames at the backend's own address with an opaque origin, one sandboxed
// by its iframe, one by the CSP its answer carries, get no command at all;
// a frame beside them as it is gets the page commands. The page calls
// retry_backend only when that holds, and no frame's navigate_to_backend
// moved the window a second time.
TEST(Launcher, SandboxedFramesAtTheBackendsAddressGetNoCommand) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  const std::string frame = R"(<!DOCTYPE html><meta charset="utf-8"><script>
  const api = window.__TESSARYN__;
  const settle = (p) => p.then((v) => ({ ok: true }), (e) => ({ ok: false, error: String(e) }));
  (async () => {
    const as = new URLSearchParams(location.search).get('as');
    const out = { as, origin: self.origin };
    out.status = await settle(api.command.invoke('current_status'));
    if (as !== 'plain') out.navigate = await settle(api.command.invoke('navigate_to_backend'));
    out.name = await settle(api.command.invoke('host.app.name'));
    out.listen = await settle(api.event.listen('status', () => {}));
    parent.postMessage(out, '*');
  })();
</script>)";
  BackendRun run({{"index.html", R"(<!DOCTYPE html><meta charset="utf-8">
<iframe sandbox="allow-scripts" src="frame.html?as=attribute"></iframe>
<iframe src="frame-csp.html?as=header"></iframe>
<iframe src="frame.html?as=plain"></iframe>
<script>
  const api = window.__TESSARYN__;
  const got = {};
  window.addEventListener('message', (e) => {
    if (!e.data || typeof e.data.as !== 'string') return;
    got[e.data.as] = e.data;
    if (!got.attribute || !got.header || !got.plain) return;
    const none = (f) => f.origin === 'null' && ['status', 'navigate', 'name', 'listen'].every((c) => !f[c].ok);
    if (none(got.attribute) && none(got.header) && got.plain.status.ok && !got.plain.name.ok)
      api.command.invoke('retry_backend');
  });
</script>)"},
                  {"frame.html", frame},
                  {"frame-csp.html", frame}},
                 {{"STANDIN_CSP_SANDBOX", "frame-csp.html"}});
  EXPECT_TRUE(run.retried()) << testing::PrintToString(run.l.log());
  const auto log = run.l.log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& s) { return s.rfind("abriendo splash same-origin: ", 0) == 0; }),
            1)
      << testing::PrintToString(log);
  run.stop();
}

// Bare Xvfb enforces no size hints, so this one brings a display of its own
// with a window manager.
TEST(Launcher, CannotBeMadeSmallerThanItsMinimumSize) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/openbox")) GTEST_SKIP() << "needs Xvfb and openbox";
  Child xvfb(
      {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"}, {});
  auto number = xvfb.wait_line([](auto& s) { return !s.empty() && std::all_of(s.begin(), s.end(), ::isdigit); }, 20s);
  ASSERT_TRUE(number) << testing::PrintToString(xvfb.lines());
  const std::string display = ":" + *number;
  Child wm({"/usr/bin/openbox"}, {{"DISPLAY", display}});
  Display x(display);
  ASSERT_TRUE(x.ok());
  for (int i = 0; i < 100 && !x.has_window_manager(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(x.has_window_manager());

  Launcher l;
  Child& c = l.start(display);
  auto w = x.find_window(c.pid(), "Tessaryn", 30s);
  ASSERT_TRUE(w) << testing::PrintToString(c.lines());
  auto size_becomes = [&](int wd, int ht) {
    for (int i = 0; i < 50; ++i) {
      auto g = x.geometry(*w);
      if (g && g->width == wd && g->height == ht) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  x.request_resize(*w, 1200, 800);
  EXPECT_TRUE(size_becomes(1200, 800)) << "the window manager does not resize at all";
  x.request_resize(*w, 600, 400);
  EXPECT_TRUE(size_becomes(1100, 700));
  auto g = x.geometry(*w);
  ASSERT_TRUE(g);
  EXPECT_GE(g->width, 1100);
  EXPECT_GE(g->height, 700);

  c.signal(SIGTERM);
  EXPECT_EQ(c.wait_exit(30s), 0);
}

}  // namespace
