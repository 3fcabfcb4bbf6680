/*
 * Tests launcher::on_run_event and launcher::exit_app. A close request for the main window is
 * refused, with one log line, until two seconds have passed since bootstrap_started or the page
 * has navigated; an accepted close shuts the app down and asks the host to exit. A destroyed main
 * window, an exit request and an exit shut down at once, and only the destroyed window also asks
 * the host to exit. Events for other windows, or of other kinds, change nothing. exit_app asks the
 * host loop to exit and ends the process when the loop refuses.
 */
#include "launcher/run_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "fakes/test_app.h"

namespace {

using namespace std::chrono_literals;
using Kind = host::RunEventKind;

const std::string kEarly = "CloseRequested temprano ignorado hasta iniciar el splash";

// Backdates the start under its mutex, so the close rule sees this much time elapsed.
void started_ago(fake::TestApp& t, std::chrono::milliseconds ago) {
  std::lock_guard lock(t.state.bootstrap_started.mu);
  t.state.bootstrap_started.value = std::chrono::steady_clock::now() - ago;
}

bool logged(fake::TestApp& t, const std::string& line) {
  auto lines = t.log_lines();
  // The count must equal one: the line appears exactly once.
  return std::count(lines.begin(), lines.end(), line) == 1;
}

struct CloseCase {
  std::chrono::milliseconds since_start;
  bool navigated;
  bool honoured;
};

TEST(OnRunEvent, CloseRule) {
  // Without navigation, 1500 ms is refused and 2000 ms accepted, so the cutoff lies above 1500 ms
  // and at most 2000 ms; with navigation, even 0 ms is accepted.
  const CloseCase cases[] = {
      {0ms, false, false},
      {1500ms, false, false},
      {2000ms, false, true},
      {5000ms, false, true},
      {0ms, true, true},
      {1500ms, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.since_start.count() << " ms, navigated " << c.navigated);
    fake::TestApp t;
    started_ago(t, c.since_start);
    t.state.navigated.value = c.navigated;
    host::RunEvent ev{Kind::CloseRequested, "main", false};
    launcher::on_run_event(t.app, ev);
    if (c.honoured) {
      EXPECT_FALSE(ev.prevent_close);
      EXPECT_TRUE(t.state.shutdown_state.load());
      EXPECT_TRUE(logged(t, "shutdown_app: RunEvent::WindowEvent CloseRequested"));
      // An honoured close also asks the host to exit with code 0.
      EXPECT_EQ(fake::calls(t.host), std::vector<std::string>{"request_exit 0"});
    } else {
      EXPECT_TRUE(ev.prevent_close);
      EXPECT_FALSE(t.state.shutdown_state.load());
      // A refused close logs only the early-close notice and no shutdown line.
      EXPECT_EQ(t.log_lines(), std::vector<std::string>{kEarly});
      EXPECT_TRUE(fake::calls(t.host).empty());
    }
  }
}

// A refused close changes nothing, so the next one is judged again.
TEST(OnRunEvent, RefusedCloseIsJudgedAgainLater) {
  fake::TestApp t;
  started_ago(t, 1500ms);
  host::RunEvent first{Kind::CloseRequested, "main", false};
  launcher::on_run_event(t.app, first);
  EXPECT_TRUE(first.prevent_close);
  // Past two seconds, with nothing else changed, the same kind of request is now honoured.
  started_ago(t, 2500ms);
  host::RunEvent second{Kind::CloseRequested, "main", false};
  launcher::on_run_event(t.app, second);
  EXPECT_FALSE(second.prevent_close);
  EXPECT_TRUE(t.state.shutdown_state.load());
}

struct EndCase {
  Kind kind;
  const char* label;
  const char* reason;
  bool exits;
};

TEST(OnRunEvent, EventsThatEndTheApplication) {
  const EndCase cases[] = {
      {Kind::WindowDestroyed, "main", "RunEvent::WindowEvent Destroyed", true},
      {Kind::ExitRequested, "", "RunEvent::ExitRequested", false},
      {Kind::Exit, "", "RunEvent::Exit", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    fake::TestApp t;  // just started: no two-second rule for these
    host::RunEvent ev{c.kind, c.label, false};
    launcher::on_run_event(t.app, ev);
    EXPECT_FALSE(ev.prevent_close);
    EXPECT_TRUE(t.state.shutdown_state.load());
    EXPECT_TRUE(logged(t, std::string("shutdown_app: ") + c.reason));
    // Only the destroyed main window asks the host to exit.
    EXPECT_EQ(fake::calls(t.host), c.exits ? std::vector<std::string>{"request_exit 0"} : std::vector<std::string>{});
  }
}

TEST(OnRunEvent, OtherWindowsAndOtherEventsChangeNothing) {
  // Labels are compared exactly, so main2 is not the main window; other kinds of event on main are
  // ignored too.
  const host::RunEvent events[] = {
      {Kind::CloseRequested, "other", false},
      {Kind::WindowDestroyed, "other", false},
      {Kind::CloseRequested, "main2", false},
      {Kind::WindowOther, "main", false},
      {Kind::WindowOther, "other", false},
      {Kind::DragDrop, "main", false},
  };
  for (host::RunEvent ev : events) {
    fake::TestApp t;
    started_ago(t, 5000ms);
    launcher::on_run_event(t.app, ev);
    EXPECT_FALSE(ev.prevent_close) << ev.window_label;
    EXPECT_FALSE(t.state.shutdown_state.load()) << ev.window_label;
    EXPECT_TRUE(t.log_lines().empty()) << ev.window_label;
    EXPECT_TRUE(fake::calls(t.host).empty()) << ev.window_label;
  }
}

TEST(ExitApp, EndsTheProcessWhenTheLoopTakesNoRequest) {
  fake::TestApp t;
  launcher::exit_app(t.app);
  EXPECT_EQ(fake::calls(t.host), std::vector<std::string>{"request_exit 0"});

  fake::TestApp gone;
  // The host refuses the request, so exit_app must end the process with code 0 instead of
  // returning; fake::ExitNow carries that end here.
  gone.host.exit_error = "el bucle de eventos ya ha terminado";
  try {
    launcher::exit_app(gone.app);
    ADD_FAILURE() << "exit_app returned";
  } catch (const fake::ExitNow& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_EQ(fake::calls(gone.host), std::vector<std::string>{"exit_now 0"});
}

}  // namespace
