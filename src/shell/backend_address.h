#pragma once
// Where the backend listens: plain HTTP on 127.0.0.1 at the port the
// start-up hook chose. Every address of the backend starts here.
#include <cstdint>
#include <string>

namespace shell {

// "http://127.0.0.1:<port>", without a path.
inline std::string backend_origin(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace shell
