// One timer thread serves every one-shot timer of the process. Deadlines are
// absolute points on the monotonic clock. The thread sleeps until shortly
// before the earliest deadline and spins the last stretch, because a sleep on
// this kind of machine wakes up tens to hundreds of microseconds late. The
// length of that stretch follows the wake-up lateness the thread measures, so
// the spin stays short on a quiet machine and grows only as far as needed.
// The thread asks for the lowest real-time priority, so that on a busy
// machine its wake-up and its spin are not queued behind other threads.
#include "oneshot_timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#endif

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

// Bounds of the final spin. Below the lower bound a late wake-up would be the
// rule; above the upper bound the spin would cost more than it saves.
constexpr nanoseconds kMinSpin = microseconds(60);
constexpr nanoseconds kMaxSpin = microseconds(1000);
constexpr nanoseconds kInitialSpin = microseconds(300);
// Sleeps the thread takes to learn the wake-up lateness before its first
// timer; a timer armed meanwhile ends the learning at once.
constexpr int kPrimingSleeps = 16;
constexpr nanoseconds kPrimingSleep = microseconds(2000);

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Estimates how late a sleep wakes up: a smoothed mean and mean deviation of
// the measured lateness (the estimator TCP uses for its retransmission time).
// The spin covers the mean plus four deviations.
class WakeEstimator {
 public:
  void add(nanoseconds late) {
    const double sample = static_cast<double>(std::max<nanoseconds::rep>(late.count(), 0));
    const double err = sample - m_mean;
    m_mean += err / 8.0;
    m_dev += ((err < 0 ? -err : err) - m_dev) / 4.0;
  }
  nanoseconds spin() const {
    const auto ns =
        nanoseconds(static_cast<nanoseconds::rep>(m_mean + 4.0 * m_dev)) + microseconds(20);
    return std::clamp(ns, kMinSpin, kMaxSpin);
  }

 private:
  double m_mean = static_cast<double>(kInitialSpin.count()) / 2.0;
  double m_dev = static_cast<double>(kInitialSpin.count()) / 8.0;
};

class TimerService {
 public:
  static TimerService &instance() {
    // Never destroyed: a timer may be killed from a static destructor, and the
    // thread must not be joined while callbacks may still be armed.
    static TimerService *service = new TimerService;
    return *service;
  }

  TimerId start(Clock::time_point deadline, TimerCallback callback, std::uintptr_t user) {
    if (callback == nullptr) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ensureThread()) return 0;
    const TimerId id = nextId();
    m_pending.emplace(id, Entry{deadline, callback, user});
    m_queue.emplace(deadline, id);
    ++m_generation;
    m_wake.notify_one();
    return id;
  }

  void prepare() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ensureThread();
  }

  bool kill(TimerId id) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto it = m_pending.find(id);
    if (it != m_pending.end()) {
      m_queue.erase({it->second.deadline, id});
      m_pending.erase(it);
      ++m_generation;
      m_wake.notify_one();
      return true;
    }
    if (id != 0 && m_running == id && std::this_thread::get_id() != m_threadId) {
      const std::uint64_t finished = m_finished;
      m_done.wait(lock, [&] { return m_finished != finished; });
    }
    return false;
  }

 private:
  struct Entry {
    Clock::time_point deadline;
    TimerCallback callback;
    std::uintptr_t user;
  };

  TimerService() = default;

  // Called with the lock held.
  bool ensureThread() {
    if (m_started) return true;
    try {
      std::thread thread([this] { run(); });
      m_threadId = thread.get_id();
      thread.detach();
      m_started = true;
    } catch (const std::system_error &) {
      return false;
    }
    return true;
  }

  // Called with the lock held. Skips 0 and identifiers still in use, so a
  // wrapped counter never aliases a live timer.
  TimerId nextId() {
    for (;;) {
      const TimerId id = m_nextId++;
      if (id != 0 && id != m_running && m_pending.count(id) == 0) return id;
    }
  }

  void run() {
#ifdef __linux__
    // The default slack of 50 us would be added to every wake-up.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    raisePriority();
#endif
    WakeEstimator estimator;
    std::unique_lock<std::mutex> lock(m_mutex);
    prime(lock, estimator);
    for (;;) {
      if (m_queue.empty()) {
        m_wake.wait(lock);
        continue;
      }
      const Clock::time_point deadline = m_queue.begin()->first;
      const Clock::time_point wakeAt = deadline - estimator.spin();
      Clock::time_point now = Clock::now();
      if (now < wakeAt) {
        const std::uint64_t generation = m_generation;
        m_wake.wait_until(lock, wakeAt);
        now = Clock::now();
        // Learn from undisturbed sleeps only: a wake-up caused by a new or
        // killed timer says nothing about the lateness of the clock.
        if (m_generation == generation && now >= wakeAt) estimator.add(now - wakeAt);
        continue;
      }
      if (now < deadline) {
        // Final stretch: spin without the lock so that start and kill are not
        // held up; stop early when the queue changes and look again.
        const std::uint64_t generation = m_generation;
        lock.unlock();
        while (Clock::now() < deadline) {
          cpuRelax();
          if (m_generation.load(std::memory_order_relaxed) != generation) break;
        }
        lock.lock();
        continue;
      }
      const TimerId id = m_queue.begin()->second;
      m_queue.erase(m_queue.begin());
      const auto it = m_pending.find(id);
      const Entry entry = it->second;
      m_pending.erase(it);
      m_running = id;
      lock.unlock();
      entry.callback(id, entry.user);
      lock.lock();
      m_running = 0;
      ++m_finished;
      m_done.notify_all();
    }
  }

  // Undisturbed sleeps while no timer is pending, learnt as the main loop
  // learns its own, so that the first timer's spin fits this machine.
  void prime(std::unique_lock<std::mutex> &lock, WakeEstimator &estimator) {
    touchThreadMemory();
    for (int i = 0; i < kPrimingSleeps && m_queue.empty(); ++i) {
      const std::uint64_t generation = m_generation;
      const Clock::time_point wakeAt = Clock::now() + kPrimingSleep;
      while (m_generation == generation && Clock::now() < wakeAt) m_wake.wait_until(lock, wakeAt);
      if (m_generation != generation) return;
      estimator.add(Clock::now() - wakeAt);
    }
  }

  // A thread's first allocation makes its allocator arena and its first deep
  // call faults in stack pages: both would otherwise fall into the first
  // callback, between a deadline and its action.
  static void touchThreadMemory() {
    constexpr std::size_t kBytes = 64 * 1024;
    volatile unsigned char stack[kBytes];
    for (std::size_t i = 0; i < kBytes; i += 4096) stack[i] = 0;
    static_cast<void>(stack[0]);
    std::unique_ptr<unsigned char[]> heap(new (std::nothrow) unsigned char[kBytes]);
    // Through a volatile pointer, so that the allocation is not left out.
    unsigned char *volatile bytes = heap.get();
    if (bytes != nullptr) std::memset(bytes, 0, kBytes);
  }

#ifdef __linux__
  // On a busy machine a normal thread that wakes up, or spins, waits behind
  // other threads for milliseconds; a real-time thread does not. The lowest
  // real-time priority is above every normal thread and below any real-time
  // work of the system (the Windows multimedia timer's thread runs at
  // time-critical priority for the same reason). Where the process may not
  // use real-time scheduling the thread keeps its normal priority.
  static void raisePriority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  }
#endif

  std::mutex m_mutex;
  std::condition_variable m_wake;  // the timer thread: the queue changed
  std::condition_variable m_done;  // killers: a callback returned
  std::set<std::pair<Clock::time_point, TimerId>> m_queue;
  std::map<TimerId, Entry> m_pending;
  TimerId m_nextId = 1;
  TimerId m_running = 0;
  std::uint64_t m_finished = 0;
  // Changed under the lock whenever the queue changes; read without it while
  // the timer thread spins.
  std::atomic<std::uint64_t> m_generation{0};
  bool m_started = false;
  std::thread::id m_threadId;
};

}  // namespace

TimerId timerStart(std::uint32_t delayMs, TimerCallback callback, std::uintptr_t user) {
  return timerStartAt(Clock::now() + std::chrono::milliseconds(delayMs), callback, user);
}

TimerId timerStartAt(Clock::time_point deadline, TimerCallback callback, std::uintptr_t user) {
  return TimerService::instance().start(deadline, callback, user);
}

void timerPrepare() {
  TimerService::instance().prepare();
}

bool timerKill(TimerId id) {
  return TimerService::instance().kill(id);
}

}  // namespace platform
