// Stops, aborts and destructions of the DMD object at random moments of its
// display timer: before it fires, while its callback waits for or runs inside
// the adapter, and after. Run under ThreadSanitizer as well: the object's own
// serialisation and cancellation are what keep the two threads apart.
//
// What must hold: no data race, no deadlock (the test ends), at most one
// signalDMDCleared per timed mask, none once stopSequence or abortSequence has
// returned, and no callback that outlives the object (a use after free under
// the sanitizers).
//
// GoogleTest rather than QtTest: QtTest runs a watchdog QThread, and Qt joins
// a finished QThread through its own futex-based mutex, which ThreadSanitizer
// cannot see, so the watchdog's end was reported as a race on its wait
// condition now and then at exit. This process starts no QThread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include "dmd.h"
#include "dmd_fixture.h"

using namespace dmdtest;

namespace {

// The adapter reports every step on standard output; thousands of them would
// only bury the test's own messages. QtTest reports on standard output too, so
// no check may fail while it is silenced.
class StdoutSilencer {
 public:
  StdoutSilencer() {
    std::fflush(stdout);
    m_saved = dup(fileno(stdout));
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, fileno(stdout));
    close(null);
  }
  ~StdoutSilencer() {
    std::fflush(stdout);
    dup2(m_saved, fileno(stdout));
    close(m_saved);
  }

 private:
  int m_saved = -1;
};

void pauseUs(int us) {
  if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// Counts the signals of the object, checked on the emitting thread.
struct SignalWatch {
  std::atomic<int> inRun{0};    // signals since the current timed mask was shown
  std::atomic<int> tooMany{0};  // a second signal for one mask
  std::atomic<int> late{0};     // a signal after the stop or abort returned
  std::atomic<bool> closed{true};

  void attach(DMD *dmd) {
    QObject::connect(
        dmd, &DMD::signalDMDCleared, dmd,
        [this] {
          if (closed) ++late;
          if (++inRun > 1) ++tooMany;
        },
        Qt::DirectConnection);
  }
};

}  // namespace

class DmdObjectStress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    writeBlackFrame();
    QImage mask(64, 48, QImage::Format_RGB32);
    mask.fill(Qt::white);
    ASSERT_TRUE(mask.save("m1.bmp"));
    ASSERT_TRUE(mask.save("m2.bmp"));
  }
};

// Many runs on one object with a board: a timed mask, then stop or abort at a
// random moment, then a quiet stretch in which nothing may report.
TEST_F(DmdObjectStress, StopAndAbortAtRandomMoments) {
  auto board = useBoard();
  SignalWatch watch;
  std::mt19937 random(20240607u);
  int reported = 0;
  int opened = 0;
  {
    StdoutSilencer silence;
    DMD dmd(QString(), nullptr);
    opened = dmd.adapter().deviceOpen();
    watch.attach(&dmd);
    dmd.loadMasks({"m1.bmp", "m2.bmp"}, false, false);
    constexpr int kRuns = 600;
    for (int run = 0; run < kRuns; ++run) {
      // Now and then a fresh download, so that advances reach the board
      // again (a stop ends the right to trigger).
      if (run % 150 == 0) dmd.prepareSequence();
      watch.inRun = 0;
      watch.closed = false;
      dmd.showNextMask(1 + static_cast<int>(random() % 3));
      if (random() % 3 == 0) {
        // Adapter calls of the GUI thread around the timer's end.
        for (int i = static_cast<int>(random() % 20); i > 0; --i) dmd.showNextMask(0);
      } else {
        pauseUs(static_cast<int>(random() % 4000));
      }
      if (random() % 2 == 0) {
        dmd.abortSequence();
      } else {
        dmd.stopSequence();
      }
      watch.closed = true;
      reported += watch.inRun;
      pauseUs(static_cast<int>(random() % 5000));
    }
    pauseUs(20000);
  }
  board.reset();
  sim::Bus::instance().clear();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(watch.late.load(), 0);
  EXPECT_EQ(watch.tooMany.load(), 0);
  EXPECT_GT(reported, 0) << "some timers ended before their stop";
}

// Objects without a board (the warning box closed each time) destroyed at
// random moments of their timer.
TEST_F(DmdObjectStress, DestroyAtRandomMoments) {
  sim::Bus::instance().clear();
  WarningBoxCloser closer;
  std::mt19937 random(20240608u);
  constexpr int kObjects = 200;
  {
    StdoutSilencer silence;
    for (int i = 0; i < kObjects; ++i) {
      auto dmd = std::make_unique<DMD>(QString(), nullptr);
      dmd->showNextMask(static_cast<int>(random() % 4));
      pauseUs(static_cast<int>(random() % 4000));
      dmd.reset();
    }
    pauseUs(20000);
  }
  EXPECT_EQ(closer.seen().size(), std::size_t{kObjects});
}

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
