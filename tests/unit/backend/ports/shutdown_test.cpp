#include "backend/shutdown.h"

#include <gtest/gtest.h>

#include "backend/process_stop.h"
#include "fakes/test_app.h"
#include "platform/process_tree.h"
#include "unit/backend/standin.h"

namespace {

TEST(ShutdownApp, StopsBothChildrenInOrderAndLeavesNothingBehind) {
  fake::TestApp t;
  // Read before anything runs. If 11434 is held elsewhere, the engine stop cannot see it freed, so
  // it logs the give-up line instead of the freed-port line.
  const bool engine_port_free = platform::can_bind_loopback(11434);
  // The backend: the stand-in as a sidecar on a port of its own.
  const std::uint16_t port = standin::free_port();
  platform::Command b;
  b.program = standin::program();
  b.env = {{"PORT", std::to_string(port)}};
  auto backend_child = platform::spawn_sidecar(b);
  ASSERT_TRUE(backend_child.ok()) << backend_child.error();
  ASSERT_TRUE(standin::eventually([&] { return platform::can_connect_loopback(port); }));
  const auto backend_pid = backend_child->child.pid();
  t.state.backend.value.emplace(std::move(backend_child->child));
  t.state.backend_port.register_port(port);
  // The engine: a child in its own process group, as the engine is started.
  platform::Command e;
  e.program = "sleep";
  e.args = {"60"};
  e.new_process_group = true;
  auto engine = platform::spawn(e);
  ASSERT_TRUE(engine.ok());
  const auto engine_pid = engine->pid();
  t.state.ollama.value.emplace(shell::OllamaChild{std::move(*engine), engine_pid});

  backend::shutdown_app(t.app, "RunEvent::WindowEvent CloseRequested");

  const std::string b_pid = std::to_string(backend_pid), e_pid = std::to_string(engine_pid);
  const std::string engine_confirmation =
      engine_port_free ? "kill_ollama_child: pid=" + e_pid + " terminado; puerto Some(11434) sin listener y enlazable"
                       : "kill_ollama_child: pid=" + e_pid + " muerto; se cierra sin esperar el puerto Some(11434)";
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
  EXPECT_TRUE(t.state.shutdown.load());
  EXPECT_FALSE(t.state.backend.value.has_value());
  EXPECT_FALSE(t.state.ollama.value.has_value());
  EXPECT_TRUE(t.state.pending_stops.value.empty());
  EXPECT_TRUE(platform::process_gone(backend_pid));
  EXPECT_TRUE(platform::process_gone(engine_pid));
  EXPECT_TRUE(platform::can_bind_loopback(port));
  // Drains the sidecar's event channel, which ends once the child has been reaped.
  while (backend_child->events.next()) {
  }

  // A second call: nothing pending, so no line and no wait.
  standin::SleepSeam sleeps;
  backend::shutdown_app(t.app, "RunEvent::WindowEvent Destroyed");
  // No sleep means the second call found nothing pending. The log keeps exactly the eight lines of
  // the first call.
  EXPECT_EQ(sleeps.count(), 0);
  EXPECT_EQ(t.log_lines().size(), 8u);
}

TEST(ShutdownApp, WithoutChildrenTwoLines) {
  fake::TestApp t;
  backend::shutdown_app(t.app, "RunEvent::Exit");
  EXPECT_EQ(t.log_lines(), (std::vector<std::string>{"shutdown_app: RunEvent::Exit",
                                                     "shutdown_app: procesos propios terminados y puertos liberados"}));
}

TEST(ShutdownApp, ALaterCallWaitsForStopsOfOtherThreads) {
  fake::TestApp t;
  backend::shutdown_app(t.app, "RunEvent::ExitRequested");
  platform::Command c;
  c.program = "true";
  auto p = platform::spawn(c);
  ASSERT_TRUE(p.ok());
  const auto pid = p->pid();
  p->wait();
  // A stop that the output reader began meanwhile, its process already gone.
  backend::pending_stop_add(t.state.pending_stops, {"kill_backend_child", pid, std::nullopt});
  standin::SleepSeam sleeps;
  // The dead stop is cleared, one sleep is still recorded, and nothing is logged beyond the two
  // lines of each call.
  backend::shutdown_app(t.app, "RunEvent::Exit");
  EXPECT_TRUE(t.state.pending_stops.value.empty());
  EXPECT_EQ(sleeps.count(), 1);
  EXPECT_EQ(t.log_lines().size(), 2u);
}

}  // namespace
