// One-shot timer on its own thread, the portable stand-in for the Windows
// multimedia timer (timeSetEvent / timeKillEvent).
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// 0 is never a valid identifier; timerStart returns it on failure.
using TimerId = std::uint32_t;
using TimerCallback = void (*)(TimerId id, std::uintptr_t user);

// Arms a timer that calls `callback(id, user)` once on the timer thread,
// `delayMs` milliseconds from now (measured on the monotonic clock).
TimerId timerStart(std::uint32_t delayMs, TimerCallback callback, std::uintptr_t user);

// The same with an absolute deadline, for an interval that began before the
// call (a deadline already passed fires at once).
TimerId timerStartAt(std::chrono::steady_clock::time_point deadline, TimerCallback callback,
                     std::uintptr_t user);

// Starts the timer thread ahead of the first timer, so that the first one is
// as precise as the later ones: the thread sets its priority and learns how
// late its sleeps wake up while nothing is pending. Returns at once; calling
// it again does nothing.
void timerPrepare();

// Cancels the timer. Returns true when it was still pending (the callback will
// never run). When its callback is running on the timer thread, waits for it to
// return first (unless called from that callback itself) and returns false; an
// unknown or finished identifier returns false at once.
bool timerKill(TimerId id);

}  // namespace platform
