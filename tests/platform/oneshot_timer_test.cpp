// Logic of the one-shot timer: what fires, in which order, what a kill
// guarantees. No assertion depends on how precisely a timer fires.
#include "oneshot_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "timer_thread_hold.h"

namespace {

using platform::TimerId;
using platform::timerKill;
using platform::timerStart;
using platform::timerStartAt;
using namespace std::chrono_literals;

// A guard against a hang, not a timing requirement.
constexpr std::chrono::milliseconds kHangGuard(testtime::guardMs(20000));

// Records the user words of fired callbacks in firing order.
struct Log {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uintptr_t> fired;
  std::vector<TimerId> ids;

  static void callback(TimerId id, std::uintptr_t user);
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kHangGuard, [&] { return fired.size() >= count; });
  }
};

Log *g_log = nullptr;

void Log::callback(TimerId id, std::uintptr_t user) {
  std::lock_guard<std::mutex> lock(g_log->mutex);
  g_log->fired.push_back(user);
  g_log->ids.push_back(id);
  g_log->changed.notify_all();
}

class OneShotTimer : public ::testing::Test {
 protected:
  void SetUp() override { g_log = &log; }
  void TearDown() override { g_log = nullptr; }
  Log log;
};

TEST_F(OneShotTimer, FiresOnceWithItsIdAndUserWord) {
  const std::uintptr_t user = ~std::uintptr_t{0} - 5;  // every bit of a pointer-sized word
  const TimerId id = timerStart(1, &Log::callback, user);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(log.waitFor(1));
  std::this_thread::sleep_for(20ms);  // a second firing would show up here
  std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_EQ(log.fired, std::vector<std::uintptr_t>{user});
  EXPECT_EQ(log.ids, std::vector<TimerId>{id});
}

TEST_F(OneShotTimer, RefusesNullCallbackAndKillsNothingUnknown) {
  EXPECT_EQ(timerStart(1, nullptr, 0), 0u);
  EXPECT_FALSE(timerKill(0));
  EXPECT_FALSE(timerKill(0xFFFFFFF0u));
}

// Deadlines from one origin, started while the timer thread is held: relative
// ones would each count from their own start, and a test thread descheduled
// between two starts could let the first one fall due before the others exist.
TEST_F(OneShotTimer, FiresInDeadlineOrderNotStartOrder) {
  testtime::TimerThreadHold hold;
  ASSERT_TRUE(hold.held());
  const auto origin = std::chrono::steady_clock::now();
  timerStartAt(origin + 300ms, &Log::callback, 3);
  timerStartAt(origin, &Log::callback, 0);
  timerStartAt(origin + 100ms, &Log::callback, 1);
  timerStartAt(origin + 200ms, &Log::callback, 2);
  hold.release();
  ASSERT_TRUE(log.waitFor(4));
  std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_EQ(log.fired, (std::vector<std::uintptr_t>{0, 1, 2, 3}));
}

// The origin lies 200 ms back, so the absolute deadline is 50 ms after the
// start; counted from the start it would follow the relative timer started
// after it. However late the test thread runs, the relative deadline stays
// later than the absolute one.
TEST_F(OneShotTimer, AbsoluteDeadlinesCountFromTheirOwnOrigin) {
  const auto origin = std::chrono::steady_clock::now() - 200ms;
  timerStartAt(origin - 1s, &Log::callback, 0);  // already passed: fires at once
  timerStartAt(origin + 250ms, &Log::callback, 1);
  timerStart(150, &Log::callback, 2);
  ASSERT_TRUE(log.waitFor(3));
  std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_EQ(log.fired, (std::vector<std::uintptr_t>{0, 1, 2}));
  EXPECT_EQ(timerStartAt(origin, nullptr, 0), 0u);
}

// The timer thread is held in a callback, so both timers are still pending at
// the kill however late the test thread gets to it. The doomed one falls due
// first: had the kill missed it, it would fire before the kept one.
TEST_F(OneShotTimer, KillCancelsOnlyItsPendingTimer) {
  testtime::TimerThreadHold hold;
  ASSERT_TRUE(hold.held());
  const auto origin = std::chrono::steady_clock::now();
  const TimerId doomed = timerStartAt(origin, &Log::callback, 1);
  const TimerId kept = timerStartAt(origin + 1ms, &Log::callback, 2);
  ASSERT_NE(doomed, kept);
  EXPECT_TRUE(timerKill(doomed));
  EXPECT_FALSE(timerKill(doomed));  // already cancelled
  hold.release();
  ASSERT_TRUE(log.waitFor(1));
  EXPECT_FALSE(timerKill(kept));  // already fired
  std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_EQ(log.fired, std::vector<std::uintptr_t>{2});
}

// A callback that blocks until released, to hold the timer thread inside it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
  std::atomic<bool> finished{false};

  static void callback(TimerId, std::uintptr_t user) {
    auto *gate = reinterpret_cast<Gate *>(user);
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->entered = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->released; });
    lock.unlock();
    std::this_thread::sleep_for(5ms);  // still inside the callback after release
    gate->finished = true;
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, kHangGuard, [&] { return entered; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    cv.notify_all();
  }
};

TEST_F(OneShotTimer, KillWaitsForARunningCallback) {
  Gate gate;
  const TimerId id = timerStart(0, &Gate::callback, reinterpret_cast<std::uintptr_t>(&gate));
  ASSERT_TRUE(gate.waitEntered());
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    gate.release();
  });
  EXPECT_FALSE(timerKill(id));
  EXPECT_TRUE(gate.finished);  // kill returned only after the callback did
  releaser.join();
}

TEST_F(OneShotTimer, PendingTimersStayKillableWhileACallbackRuns) {
  Gate gate;
  timerStart(0, &Gate::callback, reinterpret_cast<std::uintptr_t>(&gate));
  ASSERT_TRUE(gate.waitEntered());
  // The timer thread is busy: this one falls due meanwhile but is not running.
  const TimerId overdue = timerStart(0, &Log::callback, 7);
  std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(timerKill(overdue));
  gate.release();
  const TimerId after = timerStart(0, &Log::callback, 8);
  ASSERT_NE(after, 0u);
  ASSERT_TRUE(log.waitFor(1));
  std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_EQ(log.fired, std::vector<std::uintptr_t>{8});
}

// Callbacks that call back into the timer from the timer thread.
struct Reentrant {
  TimerId self = 0;
  TimerId other = 0;
  bool killSelf = false;
  bool killOther = false;
  TimerId restarted = 0;
  std::atomic<bool> done{false};

  static void callback(TimerId id, std::uintptr_t user) {
    auto *r = reinterpret_cast<Reentrant *>(user);
    r->self = id;
    r->killSelf = timerKill(id);
    r->killOther = timerKill(r->other);
    r->restarted = timerStart(0, &Log::callback, 42);
    r->done = true;
  }
};

TEST_F(OneShotTimer, CallbackMayKillItselfKillOthersAndRestart) {
  Reentrant r;
  r.other = timerStart(10000, &Log::callback, 1);
  const TimerId id = timerStart(0, &Reentrant::callback, reinterpret_cast<std::uintptr_t>(&r));
  ASSERT_TRUE(log.waitFor(1));  // no self-deadlock: the restarted timer fired
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.self, id);
  EXPECT_FALSE(r.killSelf);  // running, not pending; returns without waiting
  EXPECT_TRUE(r.killOther);
  EXPECT_NE(r.restarted, 0u);
  EXPECT_FALSE(timerKill(id));
  std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_EQ(log.fired, std::vector<std::uintptr_t>{42});
}

TEST_F(OneShotTimer, ManyPendingTimersEachFireOnceUnlessKilled) {
  constexpr int kCount = 300;
  std::vector<TimerId> ids;
  for (int i = 0; i < kCount; ++i) {
    ids.push_back(timerStart(static_cast<std::uint32_t>(i % 23), &Log::callback, i));
    ASSERT_NE(ids.back(), 0u);
  }
  std::vector<bool> killed(kCount, false);
  int survivors = 0;
  for (int i = 0; i < kCount; ++i) {
    if (i % 3 == 0) killed[i] = timerKill(ids[i]);
    if (!killed[i]) ++survivors;
  }
  ASSERT_TRUE(log.waitFor(static_cast<std::size_t>(survivors)));
  std::this_thread::sleep_for(50ms);
  std::lock_guard<std::mutex> lock(log.mutex);
  std::vector<int> times(kCount, 0);
  for (std::uintptr_t user : log.fired) ++times[user];
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(times[i], killed[i] ? 0 : 1) << "timer " << i;
  std::vector<TimerId> unique(ids);
  std::sort(unique.begin(), unique.end());
  EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());
}

}  // namespace
