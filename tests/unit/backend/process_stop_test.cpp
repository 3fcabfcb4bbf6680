/*
 * Tests the stop bookkeeping: the pending-stop list held in app state, the check of whether a pid
 * is gone and its port is free, the timed confirmation of one stop, the wait over all pending
 * stops, and killing the backend child. Short-lived and sleeping processes supply dead and live
 * pids. A Holder plays another program on a port, and a SleepSeam counts waits instead of
 * sleeping.
 */
#include "backend/process_stop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "fakes/test_app.h"
#include "unit/backend/ports/port_holders.h"
#include "unit/backend/standin.h"

namespace {

using shell::PendingStop;
// "Another program" holding the port.
using PortHolder = test_ports::Holder;

platform::Command sleeper() {
  platform::Command c;
  c.program = "sleep";
  c.args = {"60"};
  return c;
}


// A process that has ended and been reaped: its pid is gone.
platform::Pid ended_pid() {
  platform::Command c;
  c.program = "true";
  auto p = platform::spawn(c);
  // Yields 0 when the spawn fails.
  if (!p.ok()) return 0;
  auto pid = p->pid();
  (void)p->wait();
  return pid;
}

// Copies the list while holding its mutex, so the sleep hooks below can read it while the code
// under test changes it.
std::vector<PendingStop> stops_of(fake::TestApp& t) {
  std::lock_guard lock(t.state.pending_stops.mu);
  return t.state.pending_stops.value;
}

// A stop is identified by name and pid only. Adding an existing pair keeps the first entry and its
// port. Removal ignores the port, keeps the order of the remaining entries, and does nothing when
// the pair is absent.
TEST(PendingStops, SameStopIsNameAndPid) {
  backend::PendingStops stops;
  backend::pending_stop_add(stops, {"kill_backend_child", 10, 7860});
  backend::pending_stop_add(stops, {"kill_ollama_child", 10, 11434});
  backend::pending_stop_add(stops, {"kill_backend_child", 11, std::nullopt});
  backend::pending_stop_add(stops, {"kill_backend_child", 10, 7999});  // same stop, other port
  ASSERT_EQ(stops.value.size(), 3u);
  EXPECT_EQ(stops.value[0].port, 7860) << "the first port stays";
  EXPECT_STREQ(stops.value[1].name, "kill_ollama_child");

  backend::pending_stop_remove(stops, {"kill_backend_child", 10, std::nullopt});
  ASSERT_EQ(stops.value.size(), 2u);
  EXPECT_STREQ(stops.value[0].name, "kill_ollama_child");
  EXPECT_EQ(stops.value[1].pid, 11u);
  backend::pending_stop_remove(stops, {"kill_backend_child", 10, std::nullopt});  // already gone
  EXPECT_EQ(stops.value.size(), 2u);
}

TEST(PortText, NoneOrSome) {
  EXPECT_EQ(backend::port_text(std::nullopt), "None");
  EXPECT_EQ(backend::port_text(7860), "Some(7860)");
}

TEST(CheckStop, ProcessAndPortFlags) {
  auto alive = platform::spawn(sleeper());
  ASSERT_TRUE(alive.ok());
  const std::uint16_t port = standin::free_port();

  // A stop without a port counts as released, so only the process decides the outcome.
  auto c = backend::check_stop({"kill_backend_child", alive->pid(), std::nullopt});
  EXPECT_FALSE(c.pid_dead);
  EXPECT_TRUE(c.port_released) << "no port counts as released";

  c = backend::check_stop({"kill_backend_child", ended_pid(), port});
  EXPECT_TRUE(c.pid_dead);
  EXPECT_TRUE(c.port_released);
  {
    PortHolder holder(port);
    ASSERT_GE(holder.fd, 0);
    // Another program listening on the port keeps it unreleased even though the pid is gone. The
    // bind check after this block shows check_stop closed its own probe socket.
    EXPECT_FALSE(backend::check_stop({"kill_backend_child", ended_pid(), port}).port_released);
  }
  EXPECT_TRUE(platform::can_bind_loopback(port)) << "the check left a socket open";
  alive->kill();
  alive->wait();
}

TEST(WaitStopConfirmed, ProcessThatNeverEnds) {
  fake::TestApp t;
  auto p = platform::spawn(sleeper());
  ASSERT_TRUE(p.ok());
  const PendingStop stop{"kill_backend_child", p->pid(), std::nullopt};
  backend::pending_stop_add(t.state.pending_stops, stop);
  standin::SleepSeam sleeps;
  // A process that outlives the wait produces 25 sleeps of 100 ms and then one WARNING with both
  // flags. The stop is removed from the list whatever the outcome.
  backend::wait_stop_confirmed(t.app, stop);
  EXPECT_EQ(sleeps.count(), 25);
  EXPECT_EQ(sleeps.asked_total.back(), std::chrono::milliseconds(100));
  EXPECT_EQ(t.log_lines(), std::vector<std::string>{"WARNING kill_backend_child: espera agotada pid_dead=false "
                                                    "port_released=true pid=" +
                                                    std::to_string(p->pid()) + " port=None"});
  EXPECT_TRUE(stops_of(t).empty()) << "removed whatever the outcome";
  p->kill();
  p->wait();
}

TEST(WaitStopConfirmed, GoneWhileAnotherProgramHoldsThePort) {
  fake::TestApp t;
  const std::uint16_t port = standin::free_port();
  PortHolder holder(port);
  ASSERT_GE(holder.fd, 0);
  const PendingStop stop{"kill_ollama_child", ended_pid(), port};
  backend::pending_stop_add(t.state.pending_stops, stop);
  standin::SleepSeam sleeps;
  // With a dead pid but the port held elsewhere, the wait keeps going for five sleeps. At the
  // sixth check it gives up on the port and logs that the process is dead.
  backend::wait_stop_confirmed(t.app, stop);
  EXPECT_EQ(sleeps.count(), 5) << "the line comes at the sixth check";
  EXPECT_EQ(t.log_lines(), std::vector<std::string>{"kill_ollama_child: pid=" + std::to_string(stop.pid) +
                                                    " muerto; se cierra sin esperar el puerto Some(" +
                                                    std::to_string(port) + ")"});
  EXPECT_TRUE(stops_of(t).empty());
}

TEST(WaitStopConfirmed, GoneAndFreeAtTheFirstCheck) {
  fake::TestApp t;
  const std::uint16_t port = standin::free_port();
  standin::SleepSeam sleeps;
  const auto pid = ended_pid();
  // Both stops are confirmed at the first check without sleeping. The port part of each line comes
  // from port_text, Some(n) or None.
  backend::wait_stop_confirmed(t.app, {"kill_backend_child", pid, port});
  backend::wait_stop_confirmed(t.app, {"kill_backend_child", pid, std::nullopt});
  EXPECT_EQ(sleeps.count(), 0);
  EXPECT_EQ(t.log_lines(),
            (std::vector<std::string>{
                "kill_backend_child: pid=" + std::to_string(pid) + " terminado; puerto Some(" + std::to_string(port) +
                    ") sin listener y enlazable",
                "kill_backend_child: pid=" + std::to_string(pid) + " terminado; puerto None sin listener y enlazable"}));
}

TEST(WaitPendingStops, EmptyListReturnsAtOnce) {
  fake::TestApp t;
  standin::SleepSeam sleeps;
  backend::wait_pending_stops(t.app);
  EXPECT_EQ(sleeps.count(), 0);
  EXPECT_TRUE(t.log_lines().empty());
}

TEST(WaitPendingStops, RemovesFinishedStopsAndReportsTheRest) {
  fake::TestApp t;
  auto alive = platform::spawn(sleeper());
  ASSERT_TRUE(alive.ok());
  const std::uint16_t port = standin::free_port();
  PortHolder holder(port);
  ASSERT_GE(holder.fd, 0);
  const auto gone = ended_pid();
  const PendingStop done{"kill_backend_child", gone, std::nullopt};
  const PendingStop held{"kill_ollama_child", gone, port};  // gone, port taken by someone else
  const PendingStop running{"kill_backend_child", alive->pid(), std::nullopt};
  // done finishes at once, held has a dead pid but a port held by someone else, and running is a
  // live process.
  for (const auto& s : {done, held, running}) backend::pending_stop_add(t.state.pending_stops, s);

  std::vector<size_t> sizes;  // list size seen at each sleep
  // Records the list size at each sleep, so the pass in which each entry left can be read back.
  standin::SleepSeam sleeps(std::chrono::milliseconds(0), [&](int) { sizes.push_back(stops_of(t).size()); });
  // Expected: 25 sleeps in all. The finished stop leaves in the first pass and the held port is
  // given up in pass 5. Only the live process is reported, and it stays recorded.
  backend::wait_pending_stops(t.app);
  EXPECT_EQ(sleeps.count(), 25);
  ASSERT_EQ(sizes.size(), 25u);
  EXPECT_EQ(sizes[0], 2u) << "the finished stop goes in the first pass";
  EXPECT_EQ(sizes[4], 2u) << "a held port is waited for through pass 4";
  EXPECT_EQ(sizes[5], 1u) << "and given up in pass 5";
  EXPECT_EQ(t.log_lines(), std::vector<std::string>{"WARNING cierre pendiente kill_backend_child: pid_dead=false "
                                                    "port_released=true pid=" +
                                                    std::to_string(alive->pid()) + " port=None"});
  auto left = stops_of(t);
  ASSERT_EQ(left.size(), 1u) << "a process still alive stays recorded";
  EXPECT_EQ(left[0].pid, alive->pid());
  alive->kill();
  alive->wait();
}

TEST(KillBackendChild, EmptySlotDoesNothing) {
  fake::TestApp t;
  // An empty backend slot gives no line and no recorded stop, even with a port given.
  backend::kill_backend_child(t.app, 7860);
  EXPECT_TRUE(t.log_lines().empty());
  EXPECT_TRUE(stops_of(t).empty());
}

TEST(KillBackendChild, EndsTheTreeAndEveryListenerOnThePortOnceInAscendingOrder) {
  fake::TestApp t;
  // Another program tree (a server and its worker, both holding the port) and
  // the backend child itself, with a grandchild of its own.
  standin::Server other(platform::env::Vars{{"STANDIN_BUNDLE", "0"}, {"STANDIN_GRANDCHILD", "1"},
                                            {"STANDIN_GRANDCHILD_LIFETIME_S", "60"},
                         {"STANDIN_PID_FILE", t.root + "/other.pids"}});
  ASSERT_TRUE(other.wait_listening());
  long other_pid = 0, other_worker = 0;
  ASSERT_TRUE(standin::eventually([&] {
    std::ifstream in(t.root + "/other.pids");
    return static_cast<bool>(in >> other_pid >> other_worker);
  }));
  platform::Command c;
  c.program = "sh";
  // The shell records the pid of its background sleep and then waits, so the backend child has a
  // grandchild that only ending the whole tree removes.
  c.args = {"-c", "sleep 60 & echo $! > " + t.root + "/grandchild; wait"};
  auto spawned = platform::spawn_sidecar(c);
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  const auto child_pid = spawned->child.pid();
  long grandchild = 0;
  ASSERT_TRUE(standin::eventually([&] {
    std::ifstream in(t.root + "/grandchild");
    return static_cast<bool>(in >> grandchild);
  }));
  // kill_backend_child is given other.port, so besides its own child it must also end every
  // listener on that port.
  t.state.backend_state.value.emplace(std::move(spawned->child));

  std::vector<platform::Pid> ended;
  {
    backend::Runtime seen = *backend::runtime();
    // Wraps the runtime's end_tree to record each pid it is asked to end before calling the real
    // one. The seam puts the wrapped runtime in place for this block.
    seen.end_tree = [&, real = seen.end_tree](platform::Pid pid) {
      ended.push_back(pid);
      real(pid);
    };
    platform::ScopedSeam<backend::Runtime> seam(seen);
    backend::kill_backend_child(t.app, other.port);
  }

  const auto lo = static_cast<platform::Pid>(std::min(other_pid, other_worker));
  const auto hi = static_cast<platform::Pid>(std::max(other_pid, other_worker));
  // The backend child comes first. The port's listeners follow, each once, in ascending pid order,
  // even though the server and its worker both hold the port.
  EXPECT_EQ(ended, (std::vector<platform::Pid>{child_pid, lo, hi}));
  EXPECT_FALSE(t.state.backend_state.value.has_value());
  EXPECT_TRUE(stops_of(t).empty());
  // The grandchild and the worker being gone shows that whole trees were ended, not only the named
  // pids.
  EXPECT_TRUE(platform::process_gone(static_cast<platform::Pid>(grandchild)));
  EXPECT_TRUE(platform::process_gone(static_cast<platform::Pid>(other_worker)));
  EXPECT_TRUE(platform::can_bind_loopback(other.port));
  auto lines = t.log_lines();
  // Only three lines are logged; ending the other program's listeners adds none.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "kill_backend_child: terminando sidecar backend (pid=" + std::to_string(child_pid) + ")");
  EXPECT_EQ(lines[1], "kill_backend_child: pid=" + std::to_string(child_pid) + " terminado; puerto Some(" +
                          std::to_string(other.port) + ") sin listener y enlazable");
  EXPECT_EQ(lines[2], "kill_backend_child: OK");
  // The channel closes once the child is reaped.
  while (spawned->events.next()) {
  }
}

}  // namespace
