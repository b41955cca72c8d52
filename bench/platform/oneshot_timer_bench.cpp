// Firing error of the one-shot timer against a plain sleep_for timer, both
// measured in the same run and at the same time (on two threads), since the
// machine's noise changes from minute to minute.
//
//   bench_oneshot_timer [--samples N]
//
// Prints, per delay, the p50, p99 and max of (fire time - requested time) in
// microseconds for both, the count of early firings (must be 0), and the CPU
// time the timer thread spends per firing (the cost of its final spin).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "oneshot_timer.h"
#include "timing_stats.h"

namespace {

using bench::Stats;
using bench::summarize;
using bench::threadCpuNs;

using Clock = std::chrono::steady_clock;

struct Shot {
  Clock::time_point fired;
  double cpuNs = 0;  // the timer thread's CPU clock when it fired
  bool done = false;
  std::mutex mutex;
  std::condition_variable cv;
};

void onFire(platform::TimerId, std::uintptr_t user) {
  const Clock::time_point now = Clock::now();
  auto *shot = reinterpret_cast<Shot *>(user);
  std::lock_guard<std::mutex> lock(shot->mutex);
  shot->fired = now;
  shot->cpuNs = threadCpuNs();
  shot->done = true;
  shot->cv.notify_all();
}

double toUs(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main(int argc, char **argv) {
  // Each line as it is made, also through a pipe (| tee, | grep).
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  int forced = 0;
  bench::Args args("usage: bench_oneshot_timer [--samples N]");
  args.integer("--samples", &forced, 1);
  args.parse(argc, argv);
  struct Case {
    int ms;
    int samples;
  };
  const Case cases[] = {{5, 200}, {20, 200}, {100, 100}, {500, 40}};

  std::printf("%8s %7s | %-30s | %-30s | %7s %6s %9s\n", "delay", "samples",
              "one-shot timer p50/p99/max us", "sleep_for p50/p99/max us", "p99x", "early",
              "cpu/fire");
  for (const Case &c : cases) {
    const int n = forced > 0 ? forced : c.samples;
    const auto delay = std::chrono::milliseconds(c.ms);
    std::vector<double> timerErr, sleepErr;
    double cpuTotal = 0;
    double cpuPrev = -1;
    int cpuCount = 0;

    std::thread baseline([&] {
      for (int i = 0; i < n; ++i) {
        const Clock::time_point t0 = Clock::now();
        std::this_thread::sleep_for(delay);
        sleepErr.push_back(toUs(Clock::now() - (t0 + delay)));
      }
    });
    for (int i = 0; i < n; ++i) {
      Shot shot;
      const Clock::time_point t0 = Clock::now();
      platform::timerStart(static_cast<std::uint32_t>(c.ms), &onFire,
                           reinterpret_cast<std::uintptr_t>(&shot));
      std::unique_lock<std::mutex> lock(shot.mutex);
      shot.cv.wait(lock, [&] { return shot.done; });
      timerErr.push_back(toUs(shot.fired - (t0 + delay)));
      // The timer thread does nothing between two firings but wait and spin,
      // so the difference of its CPU clock is the cost of one firing.
      if (cpuPrev >= 0) {
        cpuTotal += shot.cpuNs - cpuPrev;
        ++cpuCount;
      }
      cpuPrev = shot.cpuNs;
    }
    baseline.join();

    const Stats t = summarize(timerErr);
    const Stats s = summarize(sleepErr);
    char tcol[64], scol[64];
    std::snprintf(tcol, sizeof tcol, "%8.1f %9.1f %9.1f", t.p50, t.p99, t.max);
    std::snprintf(scol, sizeof scol, "%8.1f %9.1f %9.1f", s.p50, s.p99, s.max);
    const double cpuUs = cpuCount > 0 ? cpuTotal / cpuCount / 1000.0 : 0;
    std::printf("%6d ms %7d | %-30s | %-30s | %7.2f %6d %6.1f us\n", c.ms, n, tcol, scol,
                s.p99 > 0 ? t.p99 / s.p99 : 0.0, t.early, cpuUs);
  }
  std::printf("p99x: timer p99 / sleep_for p99; cpu/fire: timer-thread CPU per firing\n");
  return 0;
}
