/*
 * Implements the event as a flag guarded by a mutex plus a condition variable: set wakes every
 * waiter, and the flag stays true until reset clears it.
 */
#include "event.h"

#include <chrono>

namespace platform {

void ManualResetEvent::set() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = true;
  }
  m_changed.notify_all();
}

void ManualResetEvent::reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set = false;
}

bool ManualResetEvent::isSet() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_set;
}

bool ManualResetEvent::wait(std::uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (timeoutMs == kWaitInfinite) {
    m_changed.wait(lock, [this] { return m_set; });
    return true;
  }
  // The predicate form checks the flag again after spurious wake-ups; false means the time ran out
  // while unset.
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_set; });
}

}  // namespace platform
