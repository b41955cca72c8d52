// Statistics shared by the timing benchmarks: firing errors in microseconds
// summarised as median, 99th percentile, maximum and early firings, and the
// calling thread's CPU clock.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

inline double threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

struct Stats {
  double p50, p99, max;
  int early;
};

inline Stats summarize(std::vector<double> errorsUs) {
  std::sort(errorsUs.begin(), errorsUs.end());
  auto at = [&](double q) {
    const auto i = static_cast<std::size_t>(q * static_cast<double>(errorsUs.size() - 1) + 0.5);
    return errorsUs[i];
  };
  const int early = static_cast<int>(
      std::count_if(errorsUs.begin(), errorsUs.end(), [](double e) { return e < 0; }));
  return {at(0.5), at(0.99), errorsUs.back(), early};
}

}  // namespace bench
