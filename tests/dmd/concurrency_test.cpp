// The adapter reached from two threads, as the run does (the GUI thread and
// the display timer's): advances and a stop never overlap, the trigger
// history is read and marked one advance at a time, and their texts stay whole.
#include <atomic>
#include <thread>

#include "adapter_fixture.h"
#include "test_time.h"

namespace dmdtest {
namespace {

TEST(AdapterConcurrency, AdvancesAndStopFromTwoThreads) {
  auto board = useBoard(boardConfig(ZEL_DMD_07));
  ZelAdapter adapter;
  ASSERT_TRUE(adapter.openDevice());
  adapter.setImageFiles({"missing.bmp", "missing.bmp"});  // black frames, nothing to decode
  ASSERT_TRUE(
      adapter.initAndDownload(5000, 0, 1, InputTrigger::SINGLE_FRAME, OutputTrigger::ALL_FRAMES));
  adapter.startDisplay();
  board->clearLogs();

  Capture capture;
  constexpr int kPerThread = 40;
  // One thread advances as the display timer does, the other as the GUI.
  std::thread timer([&] {
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(adapter.triggerNext(), ZEL_OK);
  });
  for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(adapter.triggerNext(), ZEL_OK);
  timer.join();
  // Exactly one advance was the set-up's first, with its two triggers.
  EXPECT_EQ(writesTo(*board, ZEL_REG_TRIGGER_SINGLE).size(), 2u * kPerThread + 1);
  const Output o = capture.finish();
  std::size_t slept = 0;
  for (auto at = o.out.find(" Slept for "); at != std::string::npos;
       at = o.out.find(" Slept for ", at + 1))
    ++slept;
  EXPECT_EQ(slept, 1u);
  // Every text whole and none lost: the double trigger's line once, the
  // single trigger's for every other advance.
  std::string rest = o.out;
  const std::string doubleLine = "  TriSingle 1 ;  Slept for 6 ms .  TriSingle 2 ; \n";
  const std::size_t at = rest.find(doubleLine);
  ASSERT_NE(at, std::string::npos) << o.out;
  rest.erase(at, doubleLine.size());
  std::string singles;
  for (int i = 0; i < 2 * kPerThread - 1; ++i) singles += "  TriSingle ; \n";
  EXPECT_EQ(rest, singles);
  EXPECT_EQ(o.log.size(), 2u * kPerThread + 1);

  // A stop from one thread while the other advances: every advance before
  // it succeeds, every one after it is refused, and none is lost half-way.
  auto display = sim::displayModel(*board);
  const std::size_t shown = display->events().size();
  std::atomic<int> advances{0};
  std::thread advancing([&] {
    while (adapter.triggerNext() == ZEL_OK) ++advances;
  });
  ASSERT_TRUE(
      display->waitForEvents(shown + 5, std::chrono::milliseconds(testtime::guardMs(30000))));
  adapter.stopDisplay();
  advancing.join();
  EXPECT_FALSE(adapter.imagesDownloaded());
  EXPECT_EQ(writesTo(*board, ZEL_REG_TRIGGER_SINGLE).size(),
            2u * kPerThread + 1 + std::size_t(advances.load()));
}

}  // namespace
}  // namespace dmdtest
