/*
 * Tests launcher::shutdown_app with real child processes: a backend sidecar with a registered
 * port, and a sleep in its own process group in the engine slot. Children fills both slots of the
 * TestApp state and kills whatever a test leaves running. The tests check the exact log sequence,
 * that slots and pending stops end empty, that processes are gone and the port can be bound again,
 * that a throwing stop step is logged while the other steps still run, and that a later call waits
 * for stops other threads registered.
 */
#include "launcher/shutdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "backend/process_stop.h"
#include "fakes/test_app.h"
#include "platform/process_tree.h"
#include "unit/backend/standin.h"

namespace {

// The two children in their slots: the stand-in backend as a sidecar on a
// port of its own, and for the engine a child in its own process group, as
// the engine is started. Ends them if a test leaves them running.
struct Children {
  // On a spawn failure it returns early with that pid left at 0, which ok() then reports as false.
  explicit Children(fake::TestApp& t) {
    port = standin::free_port();
    platform::Command b;
    b.program = standin::program();
    b.env = {{"PORT", std::to_string(port)}};
    auto backend_child = platform::spawn_sidecar(b);
    if (!backend_child.ok()) return;
    // The event stream is kept so the test can drain it after the shutdown.
    events.emplace(std::move(backend_child->events));
    backend_pid = backend_child->child.pid();
    t.state.backend_state.value.emplace(std::move(backend_child->child));
    // Registering the port lets shutdown confirm afterwards that nothing listens on it and that it
    // can be bound.
    t.state.backend_port.register_port(port);
    platform::Command e;
    e.program = "sleep";
    // Sixty seconds outlives any test, so only a kill ends this child.
    e.args = {"60"};
    e.new_process_group = true;
    auto engine = platform::spawn(e);
    if (!engine.ok()) return;
    engine_pid = engine->pid();
    t.state.ollama_state.value.emplace(shell::OllamaChild{std::move(*engine), engine_pid});
  }
  ~Children() {
    // A pid of 0 was never spawned and is skipped; a live pid has its whole tree killed.
    for (platform::Pid pid : {backend_pid, engine_pid})
      if (pid && !platform::process_gone(pid)) platform::kill_process_tree(pid);
  }
  bool ok() const {
    // Ready only when the engine spawned and the backend accepts loopback connections on its port,
    // polled until true or timed out.
    return engine_pid && standin::eventually([&] { return platform::can_connect_loopback(port); });
  }
  std::uint16_t port = 0;
  platform::Pid backend_pid = 0, engine_pid = 0;
  std::optional<platform::SidecarEvents> events;
};

TEST(ShutdownApp, StopsBothChildrenInOrderAndLeavesNothingBehind) {
  fake::TestApp t;
  // Checked before the children start, because the engine's confirmation line differs depending on
  // whether this port could be bound.
  const bool engine_port_free = platform::can_bind_loopback(11434);
  Children children(t);
  ASSERT_TRUE(children.ok());
  const auto port = children.port;
  const auto backend_pid = children.backend_pid, engine_pid = children.engine_pid;

  launcher::shutdown_app(t.app, "RunEvent::WindowEvent CloseRequested");

  const std::string b_pid = std::to_string(backend_pid), e_pid = std::to_string(engine_pid);
  // With the port free beforehand, shutdown confirms it bindable; otherwise it only confirms the
  // pid died and closes without waiting for the port.
  const std::string engine_confirmation =
      engine_port_free ? "kill_ollama_child: pid=" + e_pid + " terminado; puerto Some(11434) sin listener y enlazable"
                       : "kill_ollama_child: pid=" + e_pid + " muerto; se cierra sin esperar el puerto Some(11434)";
  // Reason line, then three backend lines, then three engine lines, then the closing line: the
  // backend is always stopped before the engine.
  EXPECT_EQ(t.log_lines(),
            (std::vector<std::string>{
                "shutdown_app: RunEvent::WindowEvent CloseRequested",
                "kill_backend_child: terminando sidecar backend (pid=" + b_pid + ")",
                "kill_backend_child: pid=" + b_pid + " terminado; puerto Some(" + std::to_string(port) +
                    ") sin listener y enlazable",
                "kill_backend_child: OK",
                "kill_ollama_child: terminando Ollama iniciado por Lumetta (pid " + e_pid + ")",
                engine_confirmation,
                "kill_ollama_child: OK",
                "shutdown_app: procesos propios terminados y puertos liberados",
            }));
  EXPECT_TRUE(t.state.shutdown_state.load());
  EXPECT_FALSE(t.state.backend_state.value.has_value());
  EXPECT_FALSE(t.state.ollama_state.value.has_value());
  EXPECT_TRUE(t.state.pending_stops.value.empty());
  EXPECT_TRUE(platform::process_gone(backend_pid));
  EXPECT_TRUE(platform::process_gone(engine_pid));
  EXPECT_TRUE(platform::can_bind_loopback(port));
  // Drains the sidecar's remaining events until the channel reports its end.
  while (children.events->next()) {
  }

  // A second call: nothing pending, so no line and no wait.
  standin::SleepSeam sleeps;
  launcher::shutdown_app(t.app, "RunEvent::WindowEvent Destroyed");
  EXPECT_EQ(sleeps.count(), 0);
  // Still the first call's eight lines: this call does not even log its reason line.
  EXPECT_EQ(t.log_lines().size(), 8u);
}

// A stop step that throws (here the first tree kill, the backend's) is
// logged with its text; the other steps still run, and the backend whose
// stop broke off is ended all the same.
TEST(ShutdownApp, AStopThatThrowsIsLoggedAndEveryChildStillEnds) {
  fake::TestApp t;
  Children children(t);
  ASSERT_TRUE(children.ok());
  {
    // A copy of the current runtime whose end_tree throws on its first call and calls the real
    // function afterwards; the seam installs it only for this block.
    backend::Runtime failing = *backend::runtime();
    int kills = 0;
    failing.end_tree = [&, real = failing.end_tree](platform::Pid pid) {
      if (++kills == 1) throw std::runtime_error("sin acceso a /proc");
      real(pid);
    };
    platform::ScopedSeam<backend::Runtime> seam(failing);

    // The error must be caught inside shutdown_app, which logs it prefixed with ERROR and the step
    // name, as checked below.
    EXPECT_NO_THROW(launcher::shutdown_app(t.app, "RunEvent::ExitRequested"));
  }

  auto lines = t.log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR: shutdown_app: kill_backend_child: sin acceso a /proc"),
            lines.end())
      << testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "kill_ollama_child: OK"), lines.end());
  EXPECT_EQ(lines.back(), "shutdown_app: procesos propios terminados y puertos liberados");
  EXPECT_TRUE(platform::process_gone(children.backend_pid));
  EXPECT_TRUE(platform::process_gone(children.engine_pid));
  EXPECT_TRUE(t.state.pending_stops.value.empty());
  EXPECT_TRUE(platform::can_bind_loopback(children.port));
}

TEST(ShutdownApp, WithoutChildrenTwoLines) {
  fake::TestApp t;
  launcher::shutdown_app(t.app, "RunEvent::Exit");
  // With both slots empty, only the reason line and the closing line are logged.
  EXPECT_EQ(t.log_lines(), (std::vector<std::string>{"shutdown_app: RunEvent::Exit",
                                                     "shutdown_app: procesos propios terminados y puertos liberados"}));
}

TEST(ShutdownApp, ALaterCallWaitsForStopsOfOtherThreads) {
  fake::TestApp t;
  // This call sets shutdown_state; the second call below still attends to the stops pending by
  // then.
  launcher::shutdown_app(t.app, "RunEvent::ExitRequested");
  platform::Command c;
  c.program = "true";
  auto p = platform::spawn(c);
  ASSERT_TRUE(p.ok());
  const auto pid = p->pid();
  // true exits at once and is reaped here, so the stop added below names a process already gone.
  p->wait();
  // A stop that the output reader began meanwhile, its process already gone.
  backend::pending_stop_add(t.state.pending_stops, {"kill_backend_child", pid, std::nullopt});
  standin::SleepSeam sleeps;
  launcher::shutdown_app(t.app, "RunEvent::Exit");
  EXPECT_TRUE(t.state.pending_stops.value.empty());
  // One sleep, the wait for the pending stop, which is then cleared; the second call logs nothing,
  // so only the first call's two lines remain.
  EXPECT_EQ(sleeps.count(), 1);
  EXPECT_EQ(t.log_lines().size(), 2u);
}

}  // namespace
