// The control and inquire sets and ZelDevInit against the simulated board:
// exact register traffic per code, refusals without traffic, failures.
#include <gtest/gtest.h>

#include "board/i2c.h"
#include "board_fixture.h"

namespace {

using zeltest::Accesses;
using zeltest::BoardTest;
using zeltest::R;
using zeltest::W;

// Sentinel put into an output word before a call; finding it unchanged afterwards shows that the
// call wrote nothing there.
constexpr uint32_t kUntouched = 0xA5A5A5A5u;

// Every entry point shown here rejects a null handle with ZEL_E_INVALID_HANDLE, and none of them
// prints anything first.
TEST(CommandsNoHandle, NullHandleIsRefused) {
  uint32_t word = 0;
  DevInitSetting settings{};
  // Capture starts before the first call, so output from any of the six calls, including the
  // trigger setter's banner, ends up in the string checked at the end.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ZelDevControl(nullptr, ZEL_CTL_START_DMD, &word), ZEL_E_INVALID_HANDLE);
  EXPECT_EQ(ZelDevInquire(nullptr, ZEL_INQ_DMD_TYPE, &word), ZEL_E_INVALID_HANDLE);
  EXPECT_EQ(ZelDevInit(nullptr, &settings), ZEL_E_INVALID_HANDLE);
  EXPECT_EQ(ZelDevRReg(nullptr, ZEL_REG_FPGA_VERSION, &word), ZEL_E_INVALID_HANDLE);
  // Valid timing, so that only the handle is wrong.
  EXPECT_EQ(ZelDevNewFrequencySet(nullptr, 1, 5000, 0), ZEL_E_INVALID_HANDLE);
  EXPECT_EQ(ZelDevTriggerExtSet(nullptr, 48, 1, 48, 2), ZEL_E_INVALID_HANDLE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // not even the trigger banner
}

using Commands = BoardTest;

// Codes outside the handled sets return ZEL_E_UNSUPPORTED, leave the value word as it was, and
// cause no register access. 0xFFFFFFFF and 1000 probe codes far past the handled range.
TEST_F(Commands, CodesWithoutCommandAreUnsupportedWithoutTraffic) {
  // Codes 8, 9, 10, 14, 15, 17 to 22, 25 to 27, 31, 32 and 34 are handled, as the table below
  // shows, so this list only names gaps and outliers.
  const uint32_t control[] = {0, 2, 3, 4, 5, 6, 7, 12, 16, 23, 36, 0xFFFFFFFFu};
  // Inquire codes 2, 3, 4 and 7 are handled, so the list skips them; 12 and 16 appear in both
  // lists because they are refused on both paths.
  const uint32_t inquire[] = {1, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22, 24, 1000};
  for (uint32_t code : control) {
    uint32_t word = kUntouched;
    EXPECT_EQ(ZelDevControl(handle, code, &word), ZEL_E_UNSUPPORTED) << code;
    EXPECT_EQ(word, kUntouched) << code;
  }
  for (uint32_t code : inquire) {
    uint32_t word = kUntouched;
    EXPECT_EQ(ZelDevInquire(handle, code, &word), ZEL_E_UNSUPPORTED) << code;
    EXPECT_EQ(word, kUntouched) << code;
  }
  // Checked once after both loops, so a single stray access from any code fails the test.
  EXPECT_TRUE(noTraffic());
}

// A null value pointer is refused only by codes that read or write the value, and the refusal
// comes before any register access.
TEST_F(Commands, NullParamIsRefusedWhereTheCodeUsesIt) {
  EXPECT_EQ(ZelDevControl(handle, ZEL_CTL_SET_GRAY, nullptr), ZEL_E_INVALID_HANDLE);
  EXPECT_EQ(ZelDevInquire(handle, ZEL_INQ_FPGA_VERSION, nullptr), ZEL_E_INVALID_HANDLE);
  EXPECT_EQ(ZelDevRReg(handle, ZEL_REG_FPGA_VERSION, nullptr), ZEL_E_INVALID_HANDLE);
  EXPECT_TRUE(noTraffic());
  // Codes that take no value leave the pointer alone.
  EXPECT_EQ(ZelDevControl(handle, ZEL_CTL_START_DMD, nullptr), ZEL_OK);
  // START and STOP need no value, so a null pointer is fine for them; the return of ZEL_OK shows
  // that.
  EXPECT_EQ(ZelDevControl(handle, ZEL_CTL_STOP_DMD, nullptr), ZEL_OK);
}

// One control command: the control register's content before, param, and the
// exact traffic, result, param and control register after.
struct ControlCase {
  const char *name;
  uint32_t code;
  uint32_t control;  // control register before
  uint32_t param;
  ZelResult result;
  // Exact ordered list of reads and writes, with the value each read returned or each write sent.
  Accesses traffic;
  // Commands that only write leave param as it was; reading commands such as code 34 replace it
  // with the value read.
  uint32_t paramAfter;
  // Read straight from the simulated register, so it shows what stayed on the board even when
  // traffic ended early.
  uint32_t controlAfter;
};

// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const ControlCase &c, std::ostream *os) {
  *os << c.name;
}

class ControlTable : public BoardTest, public ::testing::WithParamInterface<ControlCase> {};

// Seeds known register contents, clears the logs so only the command's own traffic is compared,
// and then checks the result, the traffic, param and the control register.
TEST_P(ControlTable, SendsExactlyItsRegisterTraffic) {
  const ControlCase &c = GetParam();
  board->poke(ZEL_REG_CONTROL, c.control);
  // 0x777 is the value the get_active_time row expects a code 34 call to read into param.
  board->poke(ZEL_REG_ACTIVE_TIME, 0x777);
  board->poke(ZEL_REG_PWM_DUTY, 0x33);
  board->clearLogs();
  uint32_t param = c.param;
  EXPECT_EQ(ZelDevControl(handle, c.code, &param), c.result);
  EXPECT_EQ(log(), c.traffic);
  EXPECT_EQ(param, c.paramAfter);
  EXPECT_EQ(board->peek(ZEL_REG_CONTROL), c.controlAfter);
}

constexpr uint32_t kCtl = ZEL_REG_CONTROL;
constexpr uint32_t kBit25 = ZEL_CTRL_NS_FLIP;
constexpr uint32_t kBit26 = ZEL_CTRL_COMPARE_DATA;

// Worked rows: code 9 on 0x80000006 clears bit 1 to give 0x80000004, then reads the register back
// to check it. Code 14 writes the frame margin to 0x20 and 0 to 0x22 (39868 gives margin 1). Codes
// 25 and 26 divide by 16 and drop the remainder: 1000 gives 62 and 259200 gives 16200. Code 8 with
// param 1 writes 0x40000000 over the whole register without reading it, while param 2 sends
// nothing.
const ControlCase kControlCases[] = {
    {"code8_param2_writes_nothing", 8, 0x12345678, 2, ZEL_OK, {}, 2, 0x12345678},
    {"code8_param1_replaces_control",
     8,
     0x12345678,
     1,
     ZEL_OK,
     {W(kCtl, 0x40000000)},
     1,
     0x40000000},
    {"stop_clears_bit1_and_checks",
     9,
     0x80000006,
     0,
     ZEL_OK,
     {R(kCtl, 0x80000006), W(kCtl, 0x80000004), R(kCtl, 0x80000004)},
     0,
     0x80000004},
    {"start_sets_bit1", 10, 0x00000100, 0, ZEL_OK, {R(kCtl, 0x100), W(kCtl, 0x102)}, 0, 0x102},
    {"frequency_margin_0", 14, 0, 1000, ZEL_OK, {W(0x20, 0), W(0x22, 0)}, 1000, 0},
    {"frequency_margin_1", 14, 0, 39868, ZEL_OK, {W(0x20, 1), W(0x22, 0)}, 39868, 0},
    {"frequency_margin_3", 14, 0, 39966, ZEL_OK, {W(0x20, 3), W(0x22, 0)}, 39966, 0},
    {"frequency_0_refused", 14, 0, 0, ZEL_E_TIMING, {}, 0, 0},
    {"frequency_too_high_refused", 14, 0, 0x40000001u, ZEL_E_TIMING, {}, 0x40000001u, 0},
    {"frequency_without_margin_refused_low", 14, 0, 39967, ZEL_E_TIMING, {}, 39967, 0},
    {"frequency_without_margin_refused_high", 14, 0, 40000, ZEL_E_TIMING, {}, 40000, 0},
    {"gray_1", 15, 0, 1, ZEL_OK, {W(0x21, 0), R(0x21, 0)}, 1, 0},
    {"gray_8", 15, 0, 8, ZEL_OK, {W(0x21, 0x070000FE), R(0x21, 0x070000FE)}, 8, 0},
    {"gray_16", 15, 0, 16, ZEL_OK, {W(0x21, 0x0F00FFFE), R(0x21, 0x0F00FFFE)}, 16, 0},
    {"gray_0_refused", 15, 0, 0, ZEL_E_GRAY, {}, 0, 0},
    {"gray_17_refused", 15, 0, 17, ZEL_E_GRAY, {}, 17, 0},
    {"frame_cursor_no_traffic", 17, 0, 0x12345, ZEL_OK, {}, 0x12345, 0},
    {"trigger_mode_verified",
     18,
     0,
     0x00010002,
     ZEL_OK,
     {W(0x30, 0x00010002), R(0x30, 0x00010002)},
     0x00010002,
     0},
    {"trigger_single", 19, 0, 2, ZEL_OK, {W(0x31, 2)}, 2, 0},
    {"code20_writes_register_12", 20, 0, 0xCAFE, ZEL_OK, {W(0x12, 0xCAFE)}, 0xCAFE, 0},
    {"ns_flip_on",
     21,
     0x2,
     1,
     ZEL_OK,
     {R(kCtl, 0x2), W(kCtl, 0x2 | kBit25), R(kCtl, 0x2 | kBit25)},
     1,
     0x2 | kBit25},
    {"ns_flip_param2_clears",
     21,
     kBit25 | kBit26,
     2,
     ZEL_OK,
     {R(kCtl, kBit25 | kBit26), W(kCtl, kBit26), R(kCtl, kBit26)},
     2,
     kBit26},
    {"compare_data_on",
     22,
     kBit25,
     1,
     ZEL_OK,
     {R(kCtl, kBit25), W(kCtl, kBit25 | kBit26), R(kCtl, kBit25 | kBit26)},
     1,
     kBit25 | kBit26},
    {"compare_data_off",
     22,
     kBit26 | 1,
     0,
     ZEL_OK,
     {R(kCtl, kBit26 | 1), W(kCtl, 1), R(kCtl, 1)},
     0,
     1},
    {"display_start_in_16_byte_units", 25, 0, 1000, ZEL_OK, {W(0x13, 62)}, 1000, 0},
    {"display_length_in_16_byte_units", 26, 0, 259200, ZEL_OK, {W(0x14, 16200)}, 259200, 0},
    {"led", 27, 0, 0x5A, ZEL_OK, {W(0x41, 0x5A)}, 0x5A, 0},
    {"active_time_verified", 31, 0, 5000, ZEL_OK, {W(0x20, 5000), R(0x20, 5000)}, 5000, 0},
    {"blank_time_verified", 32, 0, 100, ZEL_OK, {W(0x22, 100), R(0x22, 100)}, 100, 0},
    {"get_active_time", 34, 0, 0, ZEL_OK, {R(0x20, 0x777)}, 0x777, 0},
};

// Each instance is named after its row, so row names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Codes, ControlTable, ::testing::ValuesIn(kControlCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The stored cursor loses its low four bits (0x12345 becomes 0x12340), so it is rounded down to a
// multiple of 16; neither setting nor reading it touches the board.
TEST_F(Commands, FrameCursorIsStoredRoundedDown) {
  uint32_t cursor = 0x12345;
  ASSERT_EQ(ZelDevControl(handle, ZEL_CTL_SET_FRAME_CURSOR, &cursor), ZEL_OK);
  cursor = 0;
  ASSERT_EQ(ZelDevInquire(handle, ZEL_INQ_FRAME_CURSOR, &cursor), ZEL_OK);
  EXPECT_EQ(cursor, 0x12340u);
  EXPECT_TRUE(noTraffic());
}

// handle->grayBits is updated once the gray write has gone out, before the read-back, so a failed
// read-back still leaves the new value in place.
TEST_F(Commands, GrayBitsAreStoredOnceTheWriteSucceeded) {
  uint32_t gray = 8;
  ASSERT_EQ(ZelDevControl(handle, ZEL_CTL_SET_GRAY, &gray), ZEL_OK);
  EXPECT_EQ(handle->grayBits, 8u);
  // The read-back fails: the gray bits are already taken.
  gray = 4;
  // Fails the first IN transfer, which is the reply to the read-back; the write before it has
  // already reached the board.
  failTransfer(ZEL_EP_IN, 0);
  EXPECT_EQ(ZelDevControl(handle, ZEL_CTL_SET_GRAY, &gray), ZEL_E_TRANSFER);
  EXPECT_EQ(handle->grayBits, 4u);
  // The write fails: nothing is taken.
  gray = 2;
  // Fails register packet 0, the gray write itself, so grayBits keeps 4.
  failRegisterPacket(0);
  EXPECT_EQ(ZelDevControl(handle, ZEL_CTL_SET_GRAY, &gray), ZEL_E_TRANSFER);
  EXPECT_EQ(handle->grayBits, 4u);
}

TEST_F(Commands, ReadBackMismatchesAreReported) {
  // The board keeps bit 1 set: the stop does not hold.
  board->onRegisterRead(ZEL_REG_CONTROL,
                        [](sim::Board &, uint32_t, uint32_t stored) { return stored | 2u; });
  EXPECT_EQ(ZelDevControl(handle, ZEL_CTL_STOP_DMD, nullptr), ZEL_E_FAIL);

  // Registers that drop their top bit on read.
  for (uint32_t reg : {0x30u, 0x20u, 0x22u}) {
    // Bit 31 is masked off only on read, so 0x80000010 reads back as 0x10 and each verify fails.
    // The trigger mode reports ZEL_E_VERIFY, while active and blank time report ZEL_E_TIMING.
    board->onRegisterRead(reg, [](sim::Board &, uint32_t, uint32_t v) { return v & 0x7FFFFFFFu; });
  }
  const struct {
    uint32_t code;
    ZelResult result;
  } cases[] = {{ZEL_CTL_SET_TRIGGER_MODE, ZEL_E_VERIFY},
               {ZEL_CTL_SET_ACTIVE_TIME, ZEL_E_TIMING},
               {ZEL_CTL_SET_BLANK_TIME, ZEL_E_TIMING}};
  for (const auto &c : cases) {
    uint32_t value = 0x80000010u;
    EXPECT_EQ(ZelDevControl(handle, c.code, &value), c.result) << c.code;
    // A failed check leaves the caller's value as it was.
    EXPECT_EQ(value, 0x80000010u);
  }
  // The value written stays in the register.
  EXPECT_EQ(board->peek(0x30), 0x80000010u);
}

// A failed transfer ends a command at once; what was done stays done.
struct FailureCase {
  const char *name;
  uint32_t code;
  // Counted from 0, so failPacket 1 lets the first packet through and fails the second.
  uint32_t failPacket;  // register packet (write or read request) that fails
  Accesses traffic;     // what reached the board before it
  // Shows which writes reached the board before the failure.
  uint32_t controlAfter;
};

void PrintTo(const FailureCase &c, std::ostream *os) {
  *os << c.name;
}

class ControlFailure : public BoardTest, public ::testing::WithParamInterface<FailureCase> {};

// The control register starts at 0x2, and param starts as the sentinel, so a failing command must
// not write back into it.
TEST_P(ControlFailure, StopsAtTheFailedTransfer) {
  const FailureCase &c = GetParam();
  board->poke(ZEL_REG_CONTROL, 0x2);
  board->clearLogs();
  failRegisterPacket(c.failPacket);
  uint32_t param = kUntouched;
  EXPECT_EQ(ZelDevControl(handle, c.code, &param), ZEL_E_TRANSFER);
  EXPECT_EQ(log(), c.traffic);
  EXPECT_EQ(board->peek(ZEL_REG_CONTROL), c.controlAfter);
  EXPECT_EQ(param, kUntouched);
}

// start_write fails at packet 1, its write, so only the read is logged and the register keeps 0x2.
// stop_read_back fails at packet 2, the check read, after the write of 0 has landed.
// get_active_time fails at packet 0 and logs nothing.
const FailureCase kFailureCases[] = {
    // The DMD stays held in reset when the read after setting bit 31 fails.
    {"reset_dmd_after_bit31",
     ZEL_CTL_RESET_DMD,
     2,
     {R(kCtl, 0x2), W(kCtl, 0x80000002)},
     0x80000002},
    {"stop_read_back", ZEL_CTL_STOP_DMD, 2, {R(kCtl, 0x2), W(kCtl, 0)}, 0},
    {"start_write", ZEL_CTL_START_DMD, 1, {R(kCtl, 0x2)}, 0x2},
    {"get_active_time_leaves_param", ZEL_CTL_GET_ACTIVE_TIME, 0, {}, 0x2},
};

INSTANTIATE_TEST_SUITE_P(Codes, ControlFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The write to 0x20 fails at packet 0, yet the call goes on to write 0x22 and still returns
// ZEL_OK; only the successful write is logged.
TEST_F(Commands, FrequencyTakesNoNoticeOfFailedWrites) {
  failRegisterPacket(0);
  uint32_t f = 1000;
  EXPECT_EQ(ZelDevControl(handle, ZEL_CTL_SET_FREQUENCY, &f), ZEL_OK);
  EXPECT_EQ(log(), (Accesses{W(0x22, 0)}));
}

// Codes 2, 3, 4 and 7 return fixed values without traffic. The DMD-started inquiry reads the
// control register and reports bit 1: 0x80000002 gives 1 and 0x80000000 gives 0.
TEST_F(Commands, InquireValues) {
  board->poke(ZEL_REG_CONTROL, 0x80000002u);
  board->poke(ZEL_REG_FPGA_VERSION, 0x20160503u);
  board->clearLogs();
  const struct {
    uint32_t code;
    uint32_t value;
    Accesses traffic;
  } cases[] = {
      {ZEL_INQ_DMD_STARTED, 1, {R(kCtl, 0x80000002u)}},
      {2, 4096, {}},
      {3, 4096, {}},
      {4, 0x120315, {}},
      {7, 0x120315, {}},
      {ZEL_INQ_FPGA_VERSION, 0x20160503u, {R(0, 0x20160503u)}},
      {ZEL_INQ_STATUS, 0x80000002u, {R(kCtl, 0x80000002u)}},
  };
  for (const auto &c : cases) {
    uint32_t value = kUntouched;
    EXPECT_EQ(ZelDevInquire(handle, c.code, &value), ZEL_OK) << c.code;
    EXPECT_EQ(value, c.value) << c.code;
    EXPECT_EQ(log(), c.traffic) << c.code;
    // Cleared per row, so each row's traffic is compared on its own.
    board->clearLogs();
  }
  board->poke(ZEL_REG_CONTROL, 0x80000000u);
  uint32_t started = kUntouched;
  EXPECT_EQ(ZelDevInquire(handle, ZEL_INQ_DMD_STARTED, &started), ZEL_OK);
  EXPECT_EQ(started, 0u);
}

// The first IN reply fails for each code, so nothing is written to value, and a failed DMD type
// inquiry leaves the frame layout unset.
TEST_F(Commands, FailedInquiryWritesNothing) {
  for (uint32_t code :
       {ZEL_INQ_DMD_STARTED, ZEL_INQ_DMD_TYPE, ZEL_INQ_FPGA_VERSION, ZEL_INQ_STATUS}) {
    failTransfer(ZEL_EP_IN, 0);
    uint32_t value = kUntouched;
    EXPECT_EQ(ZelDevInquire(handle, code, &value), ZEL_E_TRANSFER) << code;
    EXPECT_EQ(value, kUntouched) << code;
  }
  EXPECT_EQ(handle->frameLayout, zel::kLayoutNone);
}

// Only the top four bits of the register decide the result in these rows, since the low bits vary
// with no effect. 0x0 gives 095 with layout 0, 0x1 and 0x3 give 07 and 055 with layout 0x10000000,
// and 0x2 and 0xF give NONE with layout 0xF0000000. The inquiry also updates zel::currentDmdType.
TEST_F(Commands, DmdTypeSetsTypeLayoutAndProcessType) {
  const struct {
    uint32_t reg;
    uint32_t type;
    uint32_t layout;
  } cases[] = {
      {0x0ABCDEF0u, ZEL_DMD_095, 0x00000000u},  {0x1FFFFFFFu, ZEL_DMD_07, 0x10000000u},
      {0x30000001u, ZEL_DMD_055, 0x10000000u},  {0x20000000u, ZEL_DMD_NONE, 0xF0000000u},
      {0xF0000000u, ZEL_DMD_NONE, 0xF0000000u},
  };
  for (const auto &c : cases) {
    board->poke(ZEL_REG_DMD_TYPE, c.reg);
    uint32_t type = 0;
    ASSERT_EQ(ZelDevInquire(handle, ZEL_INQ_DMD_TYPE, &type), ZEL_OK);
    EXPECT_EQ(type, c.type) << std::hex << c.reg;
    EXPECT_EQ(handle->frameLayout, c.layout) << std::hex << c.reg;
    EXPECT_EQ(zel::currentDmdType(), c.type) << std::hex << c.reg;
  }
}

TEST_F(Commands, BoardReportsItsConfiguredDmdType) {
  auto config = sim::BoardConfig::programmed();
  config.dmdType = ZEL_DMD_055;
  // Reopens the handle on a board configured with the 055 DMD, so the inquiry reads the configured
  // type rather than a poked value.
  open(config);
  uint32_t type = 0;
  ASSERT_EQ(ZelDevInquire(handle, ZEL_INQ_DMD_TYPE, &type), ZEL_OK);
  EXPECT_EQ(type, static_cast<uint32_t>(ZEL_DMD_055));
}

// --- commands with fixed pauses: each once.

TEST_F(Commands, ResetPulseHoldsBit31AndKeepsParam) {
  // Both reset codes give the same four accesses: read, set bit 31, read again, then write the
  // original value back. Neither touches param.
  for (uint32_t code : {ZEL_CTL_RESET_DMD, ZEL_CTL_RESET_DMD_ALIAS}) {
    board->poke(ZEL_REG_CONTROL, 0x2);
    board->clearLogs();
    uint32_t param = kUntouched;
    EXPECT_EQ(ZelDevControl(handle, code, &param), ZEL_OK);
    EXPECT_EQ(log(),
              (Accesses{R(kCtl, 0x2), W(kCtl, 0x80000002), R(kCtl, 0x80000002), W(kCtl, 0x2)}))
        << code;
    EXPECT_EQ(param, kUntouched);
  }
}

// The second command's read sees the value written by the first (0x800000A3), so the two
// read-modify-writes apply in order and do not both start from 0x800000A2.
TEST_F(Commands, ResetDeviceAndControlFieldAreReadModifyWrites) {
  board->poke(ZEL_REG_CONTROL, 0x800000A2u);
  board->clearLogs();
  EXPECT_EQ(ZelDevControl(handle, ZEL_CTL_RESET_DEVICE, nullptr), ZEL_OK);
  EXPECT_EQ(ZelDevControl(handle, ZEL_CTL_SET_CONTROL_FIELD5, nullptr), ZEL_OK);
  EXPECT_EQ(log(), (Accesses{R(kCtl, 0x800000A2u), W(kCtl, 0x800000A3u), R(kCtl, 0x800000A3u),
                             W(kCtl, 0x80000053u)}));
}

// Setting the PWM duty writes and then reads back to check; getting it costs one read.
TEST_F(Commands, PwmDutyIsVerifiedAndReadBack) {
  uint32_t duty = 0x40;
  EXPECT_EQ(ZelDevControl(handle, ZEL_CTL_SET_PWM_DUTY, &duty), ZEL_OK);
  uint32_t read = kUntouched;
  EXPECT_EQ(ZelDevControl(handle, ZEL_CTL_GET_PWM_DUTY, &read), ZEL_OK);
  EXPECT_EQ(read, 0x40u);
  EXPECT_EQ(log(), (Accesses{W(0x40, 0x40), R(0x40, 0x40), R(0x40, 0x40)}));
}

// --- the I2C master

class I2c : public BoardTest {
 protected:
  // The chip answers at 0xA5 >> 1 = 0x52, so both the write form 0xA4 and the read form 0xA5 of
  // the address reach it. The logs are cleared so the attach step is not compared.
  void SetUp() override {
    BoardTest::SetUp();
    chip = std::make_shared<sim::I2cRegisterChip>();
    sim::fpgaModel(*board)->i2c().attach(0xA5 >> 1, chip);
    board->clearLogs();
  }
  // Packs one word: rw in bit 0, count in bits 8 to 15, reg in bits 16 to 23, address in bits 24
  // to 31. For example, controlWord(0, 1, 0xA4, 7) gives 0xA4070100.
  static uint32_t controlWord(uint32_t rw, uint32_t count, uint32_t address, uint32_t reg) {
    return rw | (count << 8) | (reg << 16) | (address << 24);
  }
  std::shared_ptr<sim::I2cRegisterChip> chip;
};

// The log shows each command polling status before it acts. A control write polls again afterwards
// to wait for completion, and the data read is followed by one more status read.
TEST_F(I2c, WriteThenReadARegister) {
  uint32_t data = 0x5C;
  ASSERT_EQ(ZelDevControl(handle, ZEL_CTL_I2C_WRITE, &data), ZEL_OK);
  uint32_t word = controlWord(0, 1, 0xA4, 7);
  ASSERT_EQ(ZelDevControl(handle, ZEL_CTL_I2C_CTRL, &word), ZEL_OK);
  EXPECT_EQ(chip->get(7), 0x5C);
  word = controlWord(1, 1, 0xA5, 7);
  ASSERT_EQ(ZelDevControl(handle, ZEL_CTL_I2C_CTRL, &word), ZEL_OK);
  uint32_t read = 0;
  ASSERT_EQ(ZelDevControl(handle, ZEL_CTL_I2C_READ, &read), ZEL_OK);
  EXPECT_EQ(read, 0x5Cu);

  constexpr uint32_t kReadyDone = ZEL_I2C_STATUS_READY | ZEL_I2C_STATUS_DONE;
  const uint32_t st = ZEL_REG_I2C_STATUS;
  EXPECT_EQ(log(), (Accesses{
                       R(st, kReadyDone),
                       W(0x52, 0x5C),
                       R(st, kReadyDone),
                       R(st, kReadyDone),
                       W(0x50, controlWord(0, 1, 0xA4, 7)),
                       R(st, kReadyDone),
                       R(st, kReadyDone),
                       W(0x50, controlWord(1, 1, 0xA5, 7)),
                       R(st, kReadyDone),
                       R(st, kReadyDone),
                       R(0x53, 0x5C),
                       R(st, kReadyDone),
                   }));
}

TEST_F(I2c, BusNotReadyWritesNothing) {
  // With the bus held, status shows DONE without READY, so the command stops after its first
  // status read and writes nothing.
  sim::fpgaModel(*board)->i2c().holdBus(true);
  uint32_t word = controlWord(0, 0, 0xA4, 1);
  EXPECT_EQ(ZelDevControl(handle, ZEL_CTL_I2C_CTRL, &word), ZEL_E_I2C_BUSY);
  EXPECT_EQ(log(), (Accesses{R(ZEL_REG_I2C_STATUS, ZEL_I2C_STATUS_DONE)}));
}

TEST_F(I2c, MissingChipFailsAndReadStillDeliversTheDataWord) {
  board->poke(ZEL_REG_I2C_RDATA, 0x1234);
  // 0x11 >> 1 is 0x08, where no chip is attached.
  uint32_t word = controlWord(1, 1, 0x11, 0x0F);  // nothing at 0x10/0x11
  EXPECT_EQ(ZelDevControl(handle, ZEL_CTL_I2C_CTRL, &word), ZEL_E_I2C_FAILED);
  uint32_t read = 0;
  // The read reports the failure but still copies the data register (0x1234 poked above) into the
  // caller's word.
  EXPECT_EQ(ZelDevControl(handle, ZEL_CTL_I2C_READ, &read), ZEL_E_I2C_FAILED);
  EXPECT_EQ(read, 0x1234u);
}

// --- ZelDevInit

using Init = BoardTest;

// The traffic shows gray 8, then frequency 1000 (margin 0 to 0x20, 0 to 0x22), then trigger mode
// 0x00020001 with its check read. The first field produces no traffic.
TEST_F(Init, RunsGrayFrequencyAndTriggerModeInTurn) {
  const DevInitSetting settings{0xFFFFFFFFu, 1000, 8, 0x00020001};
  EXPECT_EQ(ZelDevInit(handle, &settings), ZEL_OK);
  EXPECT_EQ(log(), (Accesses{W(0x21, 0x070000FE), R(0x21, 0x070000FE), W(0x20, 0), W(0x22, 0),
                             W(0x30, 0x00020001), R(0x30, 0x00020001)}));
}

// A refused gray value stops init before any traffic. Frequency refusals come after the gray write
// and its read-back, which stay done.
TEST_F(Init, Refusals) {
  EXPECT_EQ(ZelDevInit(handle, nullptr), ZEL_E_INVALID_HANDLE);
  const struct {
    const char *name;
    DevInitSetting settings;
    ZelResult result;
    Accesses traffic;
  } cases[] = {
      {"gray refused, no frequency", {0, 1000, 17, 0}, ZEL_E_GRAY, {}},
      {"frequency 0", {0, 0, 1, 0}, ZEL_E_TIMING, {W(0x21, 0), R(0x21, 0)}},
      {"frequency above range", {0, 0x40000001u, 1, 0}, ZEL_E_TIMING, {W(0x21, 0), R(0x21, 0)}},
      {"frequency without margin", {0, 39990, 1, 0}, ZEL_E_TIMING, {W(0x21, 0), R(0x21, 0)}},
  };
  for (const auto &c : cases) {
    board->clearLogs();
    EXPECT_EQ(ZelDevInit(handle, &c.settings), c.result) << c.name;
    EXPECT_EQ(log(), c.traffic) << c.name;
  }
}

TEST_F(Init, FailuresOfTheSteps) {
  // Any failure of the gray step is reported as a gray failure.
  failRegisterPacket(0);
  const DevInitSetting settings{0, 1000, 2, 7};
  EXPECT_EQ(ZelDevInit(handle, &settings), ZEL_E_GRAY);
  // A trigger mode that does not read back is passed on unchanged.
  board->onRegisterRead(0x30, [](sim::Board &, uint32_t, uint32_t) { return 0u; });
  // The trigger register reads 0, so the check fails and its ZEL_E_VERIFY becomes init's result.
  EXPECT_EQ(ZelDevInit(handle, &settings), ZEL_E_VERIFY);
}

}  // namespace
