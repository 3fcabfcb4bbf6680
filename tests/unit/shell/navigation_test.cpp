#include "shell/navigation.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "fakes/test_app.h"

namespace {

const std::string kSplash = "http://127.0.0.1:7860/__splash/";

bool navigated(fake::TestApp& t) {
  std::lock_guard lock(t.state.navigated.mu);
  return t.state.navigated.value;
}

struct SplashCase {
  const char* name;
  std::function<void(fake::TestApp&)> arrange;
  platform::Failure result;
  std::vector<std::string> log;
  std::vector<std::string> calls;
  bool navigated;
};

// Called on the main thread, as the page command calls it: the task runs
// inside the call, so its lines come between the two of the call itself.
TEST(OpenSplashOnBackend, OutcomesOnTheMainThread) {
  const SplashCase cases[] = {
      {"moves the window", [](fake::TestApp&) {}, std::nullopt,
       {"abriendo splash same-origin: " + kSplash, "WebView navigate OK -> " + kSplash,
        "open_splash_on_backend: run_on_main_thread OK"},
       {"navigate main " + kSplash, "show main", "focus main"}, true},
      {"shutdown under way", [](fake::TestApp& t) { t.state.shutdown_state = true; }, "cierre en curso", {}, {}, false},
      {"host refuses the task", [](fake::TestApp& t) { t.host.refuse_tasks = "bucle cerrado"; },
       "open_splash_on_backend: run_on_main_thread bucle cerrado", {"abriendo splash same-origin: " + kSplash}, {},
       false},
      {"navigation fails", [](fake::TestApp& t) { t.host.navigate_error = "sin vista"; }, std::nullopt,
       {"abriendo splash same-origin: " + kSplash, "open_splash_on_backend navigate: navigate fallo: sin vista",
        "open_splash_on_backend: run_on_main_thread OK"},
       {}, false},
      {"window gone", [](fake::TestApp& t) { t.host.windows.clear(); }, std::nullopt,
       {"abriendo splash same-origin: " + kSplash, "open_splash_on_backend navigate: ventana main no encontrada",
        "open_splash_on_backend: run_on_main_thread OK"},
       {}, false},
      {"already navigated", [](fake::TestApp& t) { t.state.navigated.value = true; }, std::nullopt,
       {"abriendo splash same-origin: " + kSplash, "open_splash_on_backend: run_on_main_thread OK"}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::TestApp t;
    c.arrange(t);
    EXPECT_EQ(shell::open_splash_on_backend(t.app, 7860), c.result);
    EXPECT_EQ(t.log_lines(), c.log);
    EXPECT_EQ(fake::calls(t.host), c.calls);
    EXPECT_EQ(navigated(t), c.navigated);
  }
}

// The health watcher's call from a worker and the page command's call on the
// main thread: both succeed and log their lines, the window moves once.
TEST(OpenSplashOnBackend, TwoCallsNavigateOnce) {
  fake::TestApp t;
  platform::Failure from_worker = std::string("not run");
  std::thread([&] { from_worker = shell::open_splash_on_backend(t.app, 7860); }).join();
  EXPECT_EQ(from_worker, std::nullopt);
  EXPECT_EQ(t.log_lines(), (std::vector<std::string>{"abriendo splash same-origin: " + kSplash,
                                                     "open_splash_on_backend: run_on_main_thread OK"}));
  EXPECT_TRUE(fake::calls(t.host).empty()) << "the worker's task ran off the main thread";

  EXPECT_EQ(shell::open_splash_on_backend(t.app, 7860), std::nullopt);
  EXPECT_EQ(fake::run_pending(t.host), 1u);
  EXPECT_EQ(fake::calls(t.host), (std::vector<std::string>{"navigate main " + kSplash, "show main", "focus main"}));
  EXPECT_TRUE(navigated(t));
  EXPECT_EQ(t.log_lines().size(), 5u);
}

TEST(OpenSplashOnBackend, ShutdownBeforeTheTaskRuns) {
  fake::TestApp t;
  std::thread([&] { EXPECT_EQ(shell::open_splash_on_backend(t.app, 7861), std::nullopt); }).join();
  t.state.shutdown_state = true;
  fake::run_pending(t.host);
  EXPECT_EQ(t.log_lines().back(), "open_splash_on_backend: cancelado por cierre");
  EXPECT_TRUE(fake::calls(t.host).empty());
  EXPECT_FALSE(navigated(t));
}

TEST(NavigateMainWindow, RejectsWhatIsNoAbsoluteUrl) {
  for (const char* url : {"", "not a url", "/__splash/", "127.0.0.1:7860/", "http://", "http://:7860/",
                          "http://127.0.0.1:99999/", "http://127.0.0.1:78a0/", "1http://x/"}) {
    fake::TestApp t;
    auto err = shell::navigate_main_window(t.app, url);
    ASSERT_TRUE(err) << url;
    EXPECT_EQ(err->rfind("URL invalida: ", 0), 0u) << *err;
    EXPECT_GT(err->size(), std::string("URL invalida: ").size()) << url;
    EXPECT_TRUE(t.log_lines().empty()) << url;
    EXPECT_TRUE(fake::calls(t.host).empty()) << url;
  }
}

TEST(NavigateMainWindow, NavigatesWithoutTouchingTheFlags) {
  for (const char* url : {"http://127.0.0.1:7860/", "http://[::1]:7860/x?y#z", "tessaryn://localhost/index.html"}) {
    fake::TestApp t;
    EXPECT_EQ(shell::navigate_main_window(t.app, url), std::nullopt) << url;
    EXPECT_EQ(t.log_lines(), std::vector<std::string>{std::string("WebView navigate OK -> ") + url});
    EXPECT_EQ(fake::calls(t.host), std::vector<std::string>{std::string("navigate main ") + url});
    EXPECT_FALSE(navigated(t));
    EXPECT_FALSE(t.state.shutdown_state.load());
  }
  fake::TestApp t;
  t.host.windows = {"other"};
  EXPECT_EQ(shell::navigate_main_window(t.app, "http://127.0.0.1:7860/"), "ventana main no encontrada");
  EXPECT_FALSE(shell::get_main_webview_window(t.app));
}

}  // namespace
