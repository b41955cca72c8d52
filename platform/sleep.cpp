/*
 * Blocks the calling thread through std::this_thread::sleep_for, in whole milliseconds.
 */
#include "sleep.h"

#include <chrono>
#include <thread>

namespace platform {

void sleepMs(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
