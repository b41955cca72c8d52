// Portable stand-in for the Windows Sleep call.
#pragma once

#include <cstdint>

namespace platform {

// Blocks the calling thread for at least `ms` milliseconds.
void sleepMs(std::uint32_t ms);

}  // namespace platform
