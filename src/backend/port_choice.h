#pragma once
#include <cstdint>

namespace backend {

// The first of 7860..7863 that can be bound on 127.0.0.1; else one that the
// system assigns; else 7860 although it is busy. Leaves no socket open.
std::uint16_t choose_backend_port();

}  // namespace backend
