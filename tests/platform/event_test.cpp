// The manual-reset event that stands in for a Windows event.
#include "event.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(ManualResetEvent, StaysSetForEveryWaiterUntilReset) {
  platform::ManualResetEvent event(false);
  EXPECT_FALSE(event.wait(1)) << "an unset event times out";
  std::vector<std::thread> waiters;
  std::vector<int> woke(3, 0);
  // Three threads block with an infinite wait; a single set() must wake every one of them.
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&event, &woke, i] { woke[i] = event.wait(platform::kWaitInfinite); });
  }
  event.set();
  for (auto &t : waiters) t.join();
  EXPECT_EQ(woke, (std::vector<int>{1, 1, 1}));
  EXPECT_TRUE(event.wait(0)) << "manual reset: still set";
  event.reset();
  EXPECT_FALSE(event.isSet());
  // An event constructed as set is already signalled.
  EXPECT_TRUE(platform::ManualResetEvent(true).wait(0));
}

}  // namespace
