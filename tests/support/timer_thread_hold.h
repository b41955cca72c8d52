// Control over the one-shot timer's thread, for tests that must know whether a
// timer fired without racing it: while a TimerThreadHold lives, the thread is
// held inside a callback, so every timer started meanwhile stays pending
// however slowly the test runs. drainTimersUntil returns once every timer due
// before a deadline has had its turn.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "oneshot_timer.h"
#include "test_time.h"

namespace testtime {

class TimerThreadHold {
 public:
  TimerThreadHold() {
    platform::timerStart(0, &TimerThreadHold::callback, reinterpret_cast<std::uintptr_t>(this));
    std::unique_lock<std::mutex> lock(m_mutex);
    m_held = m_cv.wait_for(lock, std::chrono::milliseconds(guardMs(20000)),
                           [this] { return m_entered; });
  }
  ~TimerThreadHold() {
    release();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_entered) m_cv.wait(lock, [this] { return m_left; });
  }
  TimerThreadHold(const TimerThreadHold &) = delete;
  TimerThreadHold &operator=(const TimerThreadHold &) = delete;

  // Whether the thread came to the callback within the guard.
  bool held() const { return m_held; }

  void release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
  }

 private:
  static void callback(platform::TimerId, std::uintptr_t user) {
    auto *self = reinterpret_cast<TimerThreadHold *>(user);
    std::unique_lock<std::mutex> lock(self->m_mutex);
    self->m_entered = true;
    self->m_cv.notify_all();
    self->m_cv.wait(lock, [self] { return self->m_released; });
    self->m_left = true;
    self->m_cv.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_entered = false, m_released = false, m_left = false, m_held = false;
};

// Fires a timer at `deadline` and waits for it: timers fire in deadline order
// on one thread, so every timer due before it has fired (or was cancelled) by
// the time this returns true.
inline bool drainTimersUntil(std::chrono::steady_clock::time_point deadline) {
  struct Marker {
    std::mutex mutex;
    std::condition_variable cv;
    bool fired = false;
    static void callback(platform::TimerId, std::uintptr_t user) {
      auto *m = reinterpret_cast<Marker *>(user);
      std::lock_guard<std::mutex> lock(m->mutex);
      m->fired = true;
      m->cv.notify_all();
    }
  } marker;
  const platform::TimerId id = platform::timerStartAt(deadline, &Marker::callback,
                                                      reinterpret_cast<std::uintptr_t>(&marker));
  if (id == 0) return false;
  std::unique_lock<std::mutex> lock(marker.mutex);
  if (marker.cv.wait_until(lock, deadline + std::chrono::milliseconds(guardMs(20000)),
                           [&] { return marker.fired; }))
    return true;
  lock.unlock();
  platform::timerKill(id);  // the marker must not fire after it is gone
  return false;
}

}  // namespace testtime
