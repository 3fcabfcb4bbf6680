#pragma once
// The fixture every end-to-end case shares: it checks that the ports the
// launcher's contract fixes are free, keeps what the case starts, ends it all
// in TearDown, and judges a stop.
#include <gtest/gtest.h>

#include "e2e_util.h"

namespace e2e {

class LauncherCase : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The launcher's folder; `with_backend` puts the stand-in backend beside it.
  LauncherRun& make_run(bool with_backend = true);
  // The stand-in engine on 127.0.0.1:11434 before the launcher starts.
  Engine& start_engine(Env extra = {});
  // The stand-in release site on 127.0.0.1:38411, serving `variant`.
  void start_release_site(const std::string& variant = "normal");
  // A display of the case's own, with a window manager on it unless told
  // otherwise; its name, or "" when it cannot be had.
  std::string start_own_display(bool with_window_manager = true);

  // The launcher's window on `x`, waiting up to 30 s.
  unsigned long main_window(Display& x);
  // The status record reaches the state in which the page leaves the splash.
  Status wait_done(std::chrono::milliseconds timeout = 60s);

  // After a real stop: exit code `exit_code`, the shutdown logged with
  // `reason` and no keeper reported lost, no process from the run's folder left (the backend's tree, an
  // engine the launcher started), their ports free, and an engine that ran
  // before the launcher still running. Without a log (`has_log` false) only
  // what can be seen from outside is judged.
  void expect_clean_stop(const std::string& reason, bool has_log = true, int exit_code = 0);

  std::unique_ptr<LauncherRun> run;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<Child> release_site;
  std::unique_ptr<Child> own_xvfb, own_wm;
};

}  // namespace e2e
