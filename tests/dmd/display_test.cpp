// Display and triggers: how many triggers an advance sends by the trigger
// history, the stop, the trigger extension and the trigger-mode set-ups.
#include <functional>

#include "adapter_fixture.h"

namespace dmdtest {
namespace {

// Every pixel is at full gray, so each frame made from white.bmp is fully lit.
std::uint8_t white(int, int) {
  return 255;
}

// Shares the suite's open adapter, and each test starts from a running display after a fresh
// SINGLE_FRAME set-up of two white frames.
class AdapterDisplay : public OpenAdapterSuite {
 protected:
  static void SetUpTestSuite() {
    writeBitmap("white.bmp", 64, 48, white);
    OpenAdapterSuite::SetUpTestSuite();
    // Returns here when the shared open failed fatally, so the adapter is never given the image
    // list.
    if (HasFatalFailure()) return;
    s_adapter->setImageFiles({"white.bmp", "white.bmp"});
  }
  // A run's set-up: 5000 us active, no blank, SINGLE_FRAME; the display runs.
  void SetUp() override {
    // Stops whatever the previous test left running, so each test's set-up starts from the same
    // download and display state.
    s_adapter->stopDisplay();
    ASSERT_TRUE(s_adapter->initAndDownload(5000, 0, 1, InputTrigger::SINGLE_FRAME,
                                           OutputTrigger::ALL_FRAMES));
    s_adapter->startDisplay();
    // Clears the set-up's own register writes, so triggersSent counts only what the test body
    // sends.
    s_board->clearLogs();
  }
  static std::size_t triggersSent() { return writesTo(*s_board, ZEL_REG_TRIGGER_SINGLE).size(); }
};

TEST_F(AdapterDisplay, FirstAdvanceOfASetUpSendsTwoTriggers) {
  Capture capture;
  // The first advance after a set-up sends two triggers with a 6 ms pause between them; they are
  // printed as one line and logged as two records.
  EXPECT_EQ(s_adapter->triggerNext(), ZEL_OK);
  Output first = capture.finish();
  EXPECT_EQ(triggersSent(), 2u);
  EXPECT_EQ(first.out, "  TriSingle 1 ;  Slept for 6 ms .  TriSingle 2 ; \n");
  // Here the history holds only the set-up's entry, so the second record keeps its line break;
  // with earlier entries it takes the plain form checked in HistoryDecidesTheTriggerCount.
  EXPECT_EQ(first.log, (std::vector<std::string>{"TriSingle  1  ; ", "TriSingle 2 ;\n "}));
  // Advancing marks the newest history entry, whose mode then reads 8.
  EXPECT_EQ(s_adapter->triggerHistory().back().mode, 8);

  Capture later;
  EXPECT_EQ(s_adapter->triggerNext(), ZEL_OK);
  EXPECT_EQ(s_adapter->triggerNext(), ZEL_OK);
  Output o = later.finish();
  // Later advances send one trigger each: 2 from the first advance, plus 1 and 1, gives 4.
  EXPECT_EQ(triggersSent(), 4u);
  EXPECT_EQ(o.out, "  TriSingle ; \n  TriSingle ; \n");
}

// Further set-ups without a stop: the history decides.
TEST_F(AdapterDisplay, HistoryDecidesTheTriggerCount) {
  struct Case {
    const char *name;
    std::function<void()> setUps;  // after the fixture's SINGLE_FRAME set-up
    std::size_t triggers;
    int markedMode;  // the newest entry's mode afterwards
  };
  ZelAdapter &a = *s_adapter;
  const std::vector<Case> cases = {
      {"an earlier set-up already advanced",
       [&] {
         a.triggerNext();
         a.setInputTrigger(InputTrigger::SINGLE_FRAME, 0);
       },
       1, 8},
      {"an earlier set-up never advanced is passed over",
       [&] { a.setInputTrigger(InputTrigger::SINGLE_FRAME, 0); }, 2, 8},
      {"FRAME then SINGLE_FRAME",
       [&] {
         a.setInputTrigger(InputTrigger::FRAME, 0);
         a.setInputTrigger(InputTrigger::SINGLE_FRAME, 0);
       },
       2, 8},
      {"the newest set-up is not SINGLE_FRAME", [&] { a.setInputTrigger(InputTrigger::LOOP, 0); },
       1, InputTrigger::LOOP},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the fixture's SetUp by hand, so every case begins from its own fresh SINGLE_FRAME
    // set-up on a running display.
    SetUp();
    c.setUps();
    // Drops the triggers that the case's own steps sent, such as the advance in the first case, so
    // only the measured advance is counted.
    s_board->clearLogs();
    Capture capture;
    EXPECT_EQ(a.triggerNext(), ZEL_OK);
    Output o = capture.finish();
    EXPECT_EQ(triggersSent(), c.triggers);
    EXPECT_EQ(a.triggerHistory().back().mode, c.markedMode);
    if (c.triggers == 2) {
      // Not the only entry: the second trigger's record is the plain one.
      EXPECT_EQ(o.log.back(), "TriSingle 2 ; ");
    }
  }
}

TEST_F(AdapterDisplay, StopEndsTheRightToTrigger) {
  Capture capture;
  // After a successful stop the advance is refused with the download prompt, no trigger is
  // written, and the display model stops running.
  s_adapter->stopDisplay();
  EXPECT_EQ(s_adapter->triggerNext(), ZEL_E_FAIL);
  Output o = capture.finish();
  EXPECT_EQ(o.out, "\n\n Stop DMD success.\n\n\n \n\n\n Please download images firstly ! \n\n\n ");
  EXPECT_EQ(triggersSent(), 0u);
  EXPECT_FALSE(sim::displayModel(*s_board)->running());
}

// A failed stop keeps the frames triggerable but forgets the history, and an
// advance with no history sends nothing.
TEST_F(AdapterDisplay, FailedStopForgetsTheHistory) {
  sim::Fault fault;
  fault.endpoint = ZEL_EP_IN;
  // A fault on the IN endpoint makes the stop's reply fail, so the stop reports failure.
  s_board->injectFault(fault);
  Capture capture;
  s_adapter->stopDisplay();
  s_board->clearFaults();
  // Removes the fault and discards the queued reply of the failed transfer, so later reads get
  // fresh replies.
  s_board->clearIn();
  EXPECT_TRUE(s_adapter->imagesDownloaded());
  EXPECT_TRUE(s_adapter->triggerHistory().empty());
  // With an empty history the advance still returns ZEL_OK but writes no trigger.
  EXPECT_EQ(s_adapter->triggerNext(), ZEL_OK);
  Output o = capture.finish();
  EXPECT_EQ(o.out, "\n\n Stop DMD fail.\n\n\n");
  EXPECT_EQ(triggersSent(), 0u);
}

TEST_F(AdapterDisplay, TriggerExtension) {
  struct Case {
    std::uint32_t delay;
    std::uint8_t enable;
    std::uint32_t width;
    bool accepted;
    std::uint32_t delayTicks, widthTicks;
  };
  // Acceptance compares delay plus width with the set-up's 5000 us active time: 4979 + 20 = 4999
  // is accepted, while 4980 + 20 = 5000 and 0 + 5000 are refused.
  const Case cases[] = {
      {0, 0, 20, true, 336, 960},          {0, 1, 20, true, 336, 960},
      {0xFFFFFFF9u, 0, 20, true, 12, 960},  // a delay of -7: 12 ticks
      {4979, 0, 20, true, 239328, 960},     // 4999, just below the active time
      {4980, 0, 20, false, 0, 0},           // 5000: not below it
      {0, 0, 5000, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.delay << " " << int(c.enable) << " " << c.width);
    s_board->clearLogs();
    Capture capture;
    EXPECT_EQ(s_adapter->setTriggerExtension(c.delay, c.enable, c.width, 4), c.accepted);
    Output o = capture.finish();
    if (c.accepted) {
      EXPECT_EQ(s_board->peek(ZEL_REG_TRIGGER_EXT_DELAY), c.delayTicks);
      EXPECT_EQ(s_board->peek(ZEL_REG_TRIGGER_EXT_ENABLE) & 1, c.enable);
      EXPECT_EQ(s_board->peek(ZEL_REG_TRIGGER_EXT_WIDTH), c.widthTicks);
      EXPECT_EQ(s_board->peek(ZEL_REG_TRIGGER_EXT_COUNT), 4u);
      EXPECT_TRUE(o.printed("\n\t Set Trigger Extension\t ----- success.\n"));
    } else {
      // A refusal is decided before any register is written, so the board's register log stays
      // empty, yet a log record is still written.
      EXPECT_TRUE(s_board->registerLog().empty());
      EXPECT_TRUE(o.printed("\n\t Set Trigger Extension\t ----- refused"));
      EXPECT_FALSE(o.log.empty());
    }
  }
}

TEST_F(AdapterDisplay, TriggerModeSetUps) {
  ZelAdapter &a = *s_adapter;
  Capture capture;
  EXPECT_EQ(a.setInputTrigger(InputTrigger::LOOP, OutputTrigger::SINGLE_FRAME), ZEL_OK);
  // LOOP in with SINGLE_FRAME out packs into mode word 15, the same value makeTriggerMode gives.
  EXPECT_EQ(s_board->peek(ZEL_REG_TRIGGER_MODE), 15u);
  EXPECT_EQ(a.currentTrigger().mode, InputTrigger::LOOP);
  EXPECT_EQ(a.currentTrigger().margin, 0);
  EXPECT_EQ(a.setInputTrigger(InputTrigger::SINGLE_FRAME, OutputTrigger::ALL_FRAMES), ZEL_OK);
  // A SINGLE_FRAME input set-up takes the earlier initAndDownload's active time, 5000, as its
  // margin, while LOOP took 0.
  EXPECT_EQ(a.currentTrigger().margin, 5000);  // the set-up's times
  // There are three entries: the fixture's initAndDownload set-up, then LOOP, then SINGLE_FRAME.
  EXPECT_EQ(a.triggerHistory().size(), 3u);
  EXPECT_EQ(a.setOutputTrigger(InputTrigger::FRAME, OutputTrigger::SINGLE_FRAME), ZEL_OK);
  EXPECT_EQ(s_board->peek(ZEL_REG_TRIGGER_MODE), 11u);
  EXPECT_EQ(a.triggerHistory().size(), 3u);  // an output set-up is no set-up of the input
  Output o = capture.finish();
  EXPECT_EQ(o.out,
            "\n Input Trigger set:  LOOP \n\n Input Trigger set:  SINGLE_FRAME \n"
            "\n Output Trigger set  SINGLE_FRAME \n");
  // Each log record repeats the printed text with one space after the last line break.
  EXPECT_EQ(o.log, (std::vector<std::string>{"\n Input Trigger set:  LOOP \n ",
                                             "\n Input Trigger set:  SINGLE_FRAME \n ",
                                             "\n Output Trigger set  SINGLE_FRAME \n "}));
}

TEST_F(AdapterDisplay, PwmDutyCycleAndReset) {
  s_board->poke(ZEL_REG_PWM_DUTY, 77);
  std::uint32_t duty = 0;
  Capture capture;
  EXPECT_EQ(s_adapter->getPwmDutyCycle(&duty), ZEL_OK);
  s_adapter->resetDevice();
  Output o = capture.finish();
  EXPECT_EQ(duty, 77u);
  EXPECT_EQ(o.out, "  Get PWM Duty Cycle  77.\n\n\t Reset device\t ----- success.\n");
  // Only the reset is logged; the duty read prints its value but writes no record.
  EXPECT_EQ(o.log, std::vector<std::string>{"\n\n  Reset device ----- success. \n"});
  EXPECT_EQ(s_board->peek(ZEL_REG_CONTROL) & ZEL_CTRL_DEVICE_RESET, ZEL_CTRL_DEVICE_RESET);
}

}  // namespace
}  // namespace dmdtest
