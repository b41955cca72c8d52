// ZelDevNewFrequencySet and ZelDevTriggerExtSet on the simulated board: the
// mode bit, the order and values of the timing writes, refusals and failures.
#include <gtest/gtest.h>

#include <vector>

#include "board_fixture.h"

namespace {

using zeltest::Accesses;
using zeltest::BoardTest;
using zeltest::R;
using zeltest::W;

// The control register is read once and rewritten, with only bit 2 changed, before any timing
// register in the expected logs below.
constexpr uint32_t kCtl = ZEL_REG_CONTROL;

// The 22 timing writes in order: 110 down to 96, then 111 to 117.
Accesses timingWrites(const std::map<uint32_t, uint32_t> &nonZero) {
  Accesses writes;
  // Registers missing from the map are expected to be written as zero, so each test lists only its
  // non-zero timing values.
  auto value = [&](uint32_t reg) {
    const auto it = nonZero.find(reg);
    return it == nonZero.end() ? 0u : it->second;
  };
  // Fifteen writes, 110 down to 96; the unsigned loop ends when reg reaches 95, so it cannot wrap.
  // The second loop adds seven more, 22 in all.
  for (uint32_t reg = 110; reg >= 96; --reg) writes.push_back(W(reg, value(reg)));
  for (uint32_t reg = 111; reg <= 117; ++reg) writes.push_back(W(reg, value(reg)));
  return writes;
}

// Takes the first sequence by value, so the braced list at each call site can be extended in place
// and returned.
Accesses concat(Accesses a, const Accesses &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using FrequencySet = BoardTest;

// Starting from 0x80000006, the call writes 0x80000002 back: bit 2 is cleared and the top bit and
// bit 1 survive, so the control write is a read-modify-write. With 8 as the second argument, 110
// down to 104 roughly double at each step, as 7529, 15058, 30117.
TEST_F(FrequencySet, NormalModeClearsBit2AndWritesThePlaneTimes) {
  inquireDmdType(0x00000000u);  // .95: offset 43
  board->poke(kCtl, 0x80000006u);
  board->clearLogs();
  EXPECT_EQ(ZelDevNewFrequencySet(handle, 8, 20000, 100), ZEL_OK);
  EXPECT_EQ(log(),
            concat({R(kCtl, 0x80000006u), W(kCtl, 0x80000002u)}, timingWrites({{113, 2766},
                                                                               {112, 5797},
                                                                               {110, 7529},
                                                                               {109, 15058},
                                                                               {108, 30117},
                                                                               {107, 60235},
                                                                               {106, 120470},
                                                                               {105, 240941},
                                                                               {104, 481882}})));
}

// Here bit 2 goes from clear to set (0x2 to 0x6), and the values land on 108 and 112 to 117 rather
// than on a run of plane registers.
TEST_F(FrequencySet, FastClearModeSetsBit2) {
  inquireDmdType(0x10000000u);  // .7: offset 30
  board->poke(kCtl, 0x2u);
  board->clearLogs();
  EXPECT_EQ(ZelDevNewFrequencySet(handle, 4, 600, 200), ZEL_OK);
  EXPECT_EQ(log(), concat({R(kCtl, 0x2u), W(kCtl, 0x6u)}, timingWrites({{113, 4062},
                                                                        {112, 3329},
                                                                        {116, 5249},
                                                                        {114, 9089},
                                                                        {115, 654},
                                                                        {117, 654},
                                                                        {108, 15360}})));
}

// Every refusal happens before the board is touched. Since 0 and 17 as the second argument give
// ZEL_E_GRAY, that argument must lie in 1 to 16.
TEST_F(FrequencySet, RefusalsSendNothing) {
  inquireDmdType(0x10000000u);
  EXPECT_EQ(ZelDevNewFrequencySet(handle, 0, 5000, 0), ZEL_E_GRAY);
  EXPECT_EQ(ZelDevNewFrequencySet(handle, 17, 5000, 0), ZEL_E_GRAY);
  // The same 4 and 600 that succeed with 200 in FastClearModeSetsBit2 are refused with 100.
  EXPECT_EQ(ZelDevNewFrequencySet(handle, 4, 600, 100), ZEL_E_FAIL);
  // 42 is refused with 5000, while 0 and 100 are accepted with it in the other tests.
  EXPECT_EQ(ZelDevNewFrequencySet(handle, 4, 5000, 42), ZEL_E_FAIL);
  EXPECT_TRUE(noTraffic());
}

TEST_F(FrequencySet, OffsetFollowsTheLatestDmdInquiryOnAnyHandle) {
  // The first board's .7 gives offset 30: register 112 of this call is
  // (5000 - 0.64 + 30) * 48.
  inquireDmdType(0x10000000u);
  // 5029.36 * 48 = 241409.28, stored as 241409.
  ASSERT_EQ(ZelDevNewFrequencySet(handle, 1, 5000, 100), ZEL_OK);
  EXPECT_EQ(board->peek(112), 241409u);

  // A second board with a .95 DMD, inquired on its own handle, moves the
  // offset to 43 for the first handle too.
  auto config = sim::BoardConfig::programmed();
  config.dmdType = ZEL_DMD_095;
  sim::Bus::instance().add(config);
  ZelDevHandle other = nullptr;
  uint8_t firmware = 0;
  // Opening index 1 gives the second board, the one just added to the bus.
  ASSERT_EQ(ZelDevAlloc(1, &other, &firmware), ZEL_OK);
  uint32_t type = 0;
  ASSERT_EQ(ZelDevInquire(other, ZEL_INQ_DMD_TYPE, &type), ZEL_OK);
  ASSERT_EQ(type, static_cast<uint32_t>(ZEL_DMD_095));
  // The inquiry on other is what moved the offset; handle itself was not inquired again.
  ASSERT_EQ(ZelDevNewFrequencySet(handle, 1, 5000, 100), ZEL_OK);
  EXPECT_EQ(board->peek(112), 242033u);  // (5000 - 0.64 + 43) * 48
  ZelDevFree(other);
}

TEST_F(FrequencySet, ControlRegisterFailureWritesNoTimingRegister) {
  inquireDmdType(0x10000000u);
  // Fails the first reply on the IN endpoint, which belongs to the control register read, so the
  // call stops before writing anything.
  failTransfer(ZEL_EP_IN, 0);  // the control register's reply
  EXPECT_EQ(ZelDevNewFrequencySet(handle, 1, 5000, 0), ZEL_E_TRANSFER);
  // Register packet 0 is the control read request, so packet 1 is the control write.
  failRegisterPacket(1);  // the control register's write
  EXPECT_EQ(ZelDevNewFrequencySet(handle, 1, 5000, 0), ZEL_E_TRANSFER);
  // Across both failed calls, only control register accesses reach the log.
  for (const auto &a : log()) EXPECT_EQ(a.reg, kCtl) << a.reg;
}

TEST_F(FrequencySet, FailedTimingWriteIsReportedAndEndsTheCall) {
  inquireDmdType(0x10000000u);
  // Packets: control read request, control write, then 110, 109, 108 ...
  failRegisterPacket(4);  // the write of register 108
  EXPECT_EQ(ZelDevNewFrequencySet(handle, 1, 5000, 0), ZEL_E_TRANSFER);
  const Accesses traffic = log();
  // The log holds the control read and write and the writes of 110 and 109. The failed write of
  // 108 is not logged, and nothing after it is sent.
  ASSERT_EQ(traffic.size(), 4u);
  EXPECT_EQ(traffic.back(), W(109, 0));
}

using TriggerExtension = BoardTest;

// The expected log shows the sequence: read 0x34 to 0x37, write the second argument to 0x34, then
// read-modify-write 0x35, setting bit 0 because the third argument is 1 (0xF0 becomes 0xF1). Then
// write the fourth and fifth arguments to 0x36 and 0x37 and read all four back.
TEST_F(TriggerExtension, PrintsTheBannerAndWritesTheFourRegisters) {
  board->poke(0x34, 1);
  board->poke(0x35, 0xF0);
  board->poke(0x36, 3);
  board->poke(0x37, 4);
  // Drops the pokes, so the log holds only the call's traffic.
  board->clearLogs();
  // Checks come after the capture: GoogleTest reports on standard output.
  testing::internal::CaptureStdout();
  const ZelResult result = ZelDevTriggerExtSet(handle, 48 * 107, 1, 48 * 50, 12);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  \n\n\n\n Trigger extension setting :  \n \n ");
  EXPECT_EQ(result, ZEL_OK);
  EXPECT_EQ(log(), (Accesses{R(0x34, 1), R(0x35, 0xF0), R(0x36, 3), R(0x37, 4), W(0x34, 48 * 107),
                             R(0x35, 0xF0), W(0x35, 0xF1), W(0x36, 48 * 50), W(0x37, 12),
                             R(0x34, 48 * 107), R(0x35, 0xF1), R(0x36, 48 * 50), R(0x37, 12)}));
}

// Enable 2 is treated like any value other than 1: 0xFF becomes 0xFE, with every other bit kept.
TEST_F(TriggerExtension, EnableOtherThanOneClearsBit0) {
  board->poke(0x35, 0xFF);
  testing::internal::CaptureStdout();
  const ZelResult result = ZelDevTriggerExtSet(handle, 0, 2, 0, 0);
  // The banner is captured only to keep it out of the test output.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, ZEL_OK);
  EXPECT_EQ(board->peek(0x35), 0xFEu);
}

TEST_F(TriggerExtension, FailuresBeforeTheUpdateAreIgnoredAfterItReported) {
  std::vector<ZelResult> results;
  testing::internal::CaptureStdout();
  // The first read of step 2, the delay write, the first read of the check.
  for (uint32_t packet : {0u, 4u, 9u}) {
    failRegisterPacket(packet);
    results.push_back(ZelDevTriggerExtSet(handle, 5, 1, 6, 7));
  }
  // The banner comes every time, failure or not.
  const std::string banner = "  \n\n\n\n Trigger extension setting :  \n \n ";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), banner + banner + banner);
  // A failure at packet 0 still ends in ZEL_OK; one at the update write or at the check is
  // reported.
  EXPECT_EQ(results, (std::vector<ZelResult>{ZEL_OK, ZEL_E_TRANSFER, ZEL_E_TRANSFER}));
}

}  // namespace
