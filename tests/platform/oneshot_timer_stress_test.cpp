// Several threads start timers and kill them at random moments, freeing what
// the callback touches as soon as the kill returns. A callback that ran after
// its kill, or a kill that returned while its callback still ran, shows up as
// a wrong count here or as a use after free under the sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "oneshot_timer.h"

namespace {

using platform::TimerId;
using platform::timerKill;
using platform::timerStart;

struct Target {
  int calls = 0;  // written by the callback only; read after the kill returned
  bool slow = false;
};

void touch(TimerId, std::uintptr_t user) {
  auto *target = reinterpret_cast<Target *>(user);
  if (target->slow) std::this_thread::sleep_for(std::chrono::microseconds(300));
  ++target->calls;
}

TEST(OneShotTimerStress, KillAtRandomMomentsFromSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 400;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      std::mt19937 rng(1234u + static_cast<unsigned>(t));
      std::uniform_int_distribution<int> delay(0, 2);
      std::uniform_int_distribution<int> wait(0, 2500);
      for (int round = 0; round < kRounds; ++round) {
        auto target = std::make_unique<Target>();
        target->slow = (round % 5 == 0);
        const TimerId id = timerStart(static_cast<std::uint32_t>(delay(rng)), &touch,
                                      reinterpret_cast<std::uintptr_t>(target.get()));
        if (id == 0) {
          ++failures;
          continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(wait(rng)));
        const bool cancelled = timerKill(id);
        if (target->calls != (cancelled ? 0 : 1)) ++failures;
      }
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
