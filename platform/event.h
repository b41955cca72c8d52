// Manual-reset event, the portable stand-in for a Windows event created with
// manual reset: once set it stays set, releasing every waiter, until reset.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Passed as the time-out to wait without a limit.
inline constexpr std::uint32_t kWaitInfinite = 0xFFFFFFFFu;

class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool initiallySet) : m_set(initiallySet) {}
  ManualResetEvent(const ManualResetEvent &) = delete;
  ManualResetEvent &operator=(const ManualResetEvent &) = delete;

  void set();
  void reset();
  bool isSet() const;
  // Waits until the event is set or `timeoutMs` have passed on the monotonic
  // clock; true when the event was set.
  bool wait(std::uint32_t timeoutMs) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  bool m_set;
};

}  // namespace platform
