#include "backend/port_choice.h"

#include <array>

#include "platform/ports.h"

namespace backend {
namespace {
constexpr std::array<std::uint16_t, 4> kPreferredPorts{7860, 7861, 7862, 7863};
constexpr std::uint16_t kFallbackPort = 7860;
}  // namespace

std::uint16_t choose_backend_port() {
  for (auto port : kPreferredPorts) {
    if (platform::can_bind_loopback(port)) return port;
  }
  auto assigned = platform::system_assigned_port();
  return assigned.ok() ? *assigned : kFallbackPort;
}

}  // namespace backend
