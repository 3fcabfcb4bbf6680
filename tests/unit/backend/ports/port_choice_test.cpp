/*
 * Checks that backend::choose_backend_port picks the lowest free port of 7860..7863, and otherwise
 * a port outside that range that the system assigns. Each test skips unless all four ports start
 * free, because the expectations depend on that. It then occupies ports with listening Holders and
 * checks the choice.
 */
#include "backend/port_choice.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ports.h"
#include "unit/backend/ports/port_holders.h"

namespace {

bool preferred_ports_free() {
  for (std::uint16_t p = 7860; p <= 7863; ++p) {
    if (!platform::can_bind_loopback(p)) return false;
  }
  return true;
}

TEST(ChooseBackendPort, FirstFreePreferredPort) {
  if (!preferred_ports_free()) GTEST_SKIP() << "another program on this machine holds a port of 7860..7863";
  // With nothing held, the first preferred port wins. The bind check afterwards shows that the
  // choice closed its probe socket.
  EXPECT_EQ(backend::choose_backend_port(), 7860);
  EXPECT_TRUE(platform::can_bind_loopback(7860)) << "the test socket was left open";
  {
    test_ports::Holder a(7860);
    ASSERT_GE(a.fd, 0);
    EXPECT_EQ(backend::choose_backend_port(), 7861);
    // Holding 7862 leaves the answer at 7861, because the lowest free port decides and later ones
    // are not looked at.
    test_ports::Holder c(7862);
    ASSERT_GE(c.fd, 0);
    EXPECT_EQ(backend::choose_backend_port(), 7861);
  }
}

TEST(ChooseBackendPort, SystemAssignedWhenAllFourAreBusy) {
  if (!preferred_ports_free()) GTEST_SKIP() << "another program on this machine holds a port of 7860..7863";
  std::vector<std::unique_ptr<test_ports::Holder>> held;
  for (std::uint16_t p = 7860; p <= 7863; ++p) {
    held.push_back(std::make_unique<test_ports::Holder>(p));
    ASSERT_GE(held.back()->fd, 0);
  }
  const auto port = backend::choose_backend_port();
  EXPECT_TRUE(port < 7860 || port > 7863) << port;
  EXPECT_NE(port, 0);
  EXPECT_TRUE(platform::can_bind_loopback(port));
}

}  // namespace
