// Board peripherals: the two control-register bits, the register words, and
// the chips on the I2C bus, the accelerometer's read-modify-writes above all.
#include <cstdio>
#include <functional>
#include <utility>

#include "adapter_fixture.h"

namespace dmdtest {
namespace {

// CTRL_REG1 and CTRL_REG4 of the accelerometer. The read-modify-write cases below preload them and
// check them afterwards.
constexpr std::uint8_t kCtrlReg1 = 0x20;
constexpr std::uint8_t kCtrlReg4 = 0x23;

// Opens the adapter once per suite. Every test shares the board, the simulated chips and the bus
// log, so a test that detaches or preloads a chip leaves that state for the next test unless it
// restores it.
class AdapterPeripherals : public OpenAdapterSuite {
 protected:
  // The base suite must create s_board before the chips can be looked up on it.
  static void SetUpTestSuite() {
    OpenAdapterSuite::SetUpTestSuite();
    s_chips = sim::peripherals(*s_board);
  }
  // The chips are dropped before the base teardown, so this suite's reference does not outlive the
  // board it came from.
  static void TearDownTestSuite() {
    s_chips.reset();
    OpenAdapterSuite::TearDownTestSuite();
  }
  // Each test starts with empty logs, so its output and bus checks see only its own traffic.
  void SetUp() override { s_board->clearLogs(); }
  static sim::I2cMaster &bus() { return sim::fpgaModel(*s_board)->i2c(); }
  // Writes the adapter made to the accelerometer since `from`, as (register, value).
  static std::vector<std::pair<int, int>> accelWrites(std::size_t from) {
    // Only writes to address 0x30 count, and the data is masked to its low byte. For example, a
    // logged data of 0x157 becomes 0x57.
    std::vector<std::pair<int, int>> writes;
    const auto log = bus().transactions();
    for (std::size_t i = from; i < log.size(); ++i)
      if (log[i].address == 0x30 && !log[i].read)
        writes.emplace_back(log[i].reg, log[i].data & 0xFF);
    return writes;
  }

  // Shared for the whole suite, like s_board, and released in TearDownTestSuite.
  static inline std::shared_ptr<sim::Peripherals> s_chips;
};

TEST_F(AdapterPeripherals, ControlRegisterBits) {
  struct Case {
    // A pointer to a member setter, called on s_adapter with the case's value.
    std::uint32_t (ZelAdapter::*set)(int);
    int value;
    std::uint32_t bit;
    bool setsBit;
    const char *out;
    const char *log;
  };
  // The NS_FLIP row with value 2 expects the bit clear. So a nonzero value alone is not enough to
  // set it.
  const Case cases[] = {
      {&ZelAdapter::setNsFlip, 1, ZEL_CTRL_NS_FLIP, true, "set NS_FLIP.\n", "get NS_FLIP."},
      {&ZelAdapter::setNsFlip, 2, ZEL_CTRL_NS_FLIP, false, "set NS_FLIP.\n", "get NS_FLIP."},
      {&ZelAdapter::setCompareData, 1, ZEL_CTRL_COMPARE_DATA, true, "set Compare Data .\n",
       "get Compare Data success."},
      {&ZelAdapter::setCompareData, 0, ZEL_CTRL_COMPARE_DATA, false, "set Compare Data .\n",
       "get Compare Data success."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out + std::to_string(c.value));
    Capture capture;
    EXPECT_EQ((s_adapter->*c.set)(c.value), ZEL_OK);
    Output o = capture.finish();
    // The register is read straight from the board, so the check does not depend on the adapter's
    // own read-back.
    const std::uint32_t control = s_board->peek(ZEL_REG_CONTROL);
    EXPECT_EQ((control & c.bit) != 0, c.setsBit);
    // A line break, the set, the read-back, and the status word read back.
    char status[16];
    // The control word is printed as right-aligned 8-wide uppercase hex. For example, 0x5 gives
    // seven spaces, "5 \n ". That is 11 characters plus the terminator, which fits the 16-byte
    // buffer.
    std::snprintf(status, sizeof status, "%8X \n ", control);
    EXPECT_TRUE(o.printed(std::string("\n") + c.out)) << o.out;
    EXPECT_TRUE(o.printed(status)) << o.out;
    EXPECT_TRUE(o.logged(c.log));
  }
}

// A failed set is reported, yet the result is the read-back's.
TEST_F(AdapterPeripherals, FailedSetStillReadsBack) {
  // A default fault on the IN endpoint fails the set's read of the control register.
  sim::Fault fault;
  fault.endpoint = ZEL_EP_IN;  // the set's read of the control register
  s_board->injectFault(fault);
  Capture capture;
  EXPECT_EQ(s_adapter->setNsFlip(1), ZEL_OK);
  Output o = capture.finish();
  s_board->clearIn();
  EXPECT_TRUE(o.printed("set NS_FLIP fail.\n"));
  EXPECT_TRUE(o.logged("set NS_FLIP fail ."));
  EXPECT_TRUE(o.printed("get NS_FLIP success.\n"));
}

TEST_F(AdapterPeripherals, RegisterWords) {
  Capture capture;
  EXPECT_EQ(s_adapter->setLed(0x5A), ZEL_OK);
  EXPECT_EQ(s_adapter->setGpio(0x1234), ZEL_RAW_OK);
  // A known GPIO input value is planted so that getGpio has something to return and check.
  s_board->poke(ZEL_REG_GPIO_IN, 0xCAFE);
  std::uint32_t in = 0;
  EXPECT_EQ(s_adapter->getGpio(&in), ZEL_RAW_OK);
  EXPECT_EQ(s_adapter->setPwmDutyCycle(40), ZEL_OK);
  s_adapter->readControlRegister();
  Output o = capture.finish();
  EXPECT_EQ(in, 0xCAFEu);
  EXPECT_EQ(s_board->peek(ZEL_REG_LED), 0x5Au);
  EXPECT_EQ(s_board->peek(ZEL_REG_GPIO_OUT), 0x1234u);
  EXPECT_EQ(s_board->peek(ZEL_REG_PWM_DUTY), 40u);
  // The exact text shows the three GPIO/LED calls print in one style and the PWM call in another.
  // The control register read adds nothing to it.
  EXPECT_EQ(o.out,
            " \n Set LED OK .\n  Set GPIO OK .\n  Get GPIO OK .\nset PWM Duty Cycle to 40.\nset "
            "OK.\n");
  EXPECT_TRUE(o.log.empty());
  // The control register read is the last thing on the bus.
  const auto accesses = s_board->registerLog();
  ASSERT_FALSE(accesses.empty());
  EXPECT_EQ(accesses.back().reg, std::uint32_t{ZEL_REG_CONTROL});
  EXPECT_FALSE(accesses.back().write);
}

TEST_F(AdapterPeripherals, Chips) {
  // The chip contents are set before the capture starts, so the seeding leaves no trace in the
  // output.
  s_chips->ledPort->set(1, 0xA5);
  s_chips->gyroscope->set(0x28, 0x11);
  s_chips->gyroscope->set(0x29, 0x3C);
  s_chips->converter->setConversion(0xB0, 0x123456);
  Capture capture;
  EXPECT_TRUE(s_adapter->setPwmChip(0x42));
  EXPECT_EQ(s_chips->pwmChip->lastCommand(), 0x42);
  EXPECT_EQ(s_adapter->getPwmChip(), 0);  // a read of no bytes
  EXPECT_EQ(s_adapter->getLedPort(), 0xA5);
  s_adapter->setLedPort(0x3C);
  EXPECT_EQ(s_chips->ledPort->get(3), 0);  // every pin an output
  EXPECT_EQ(s_chips->ledPort->get(1), 0x3C);
  // Register 0x0F answers with the gyroscope's identity value. It is printed as 0XD4 in the
  // transcript below.
  EXPECT_EQ(s_adapter->readGyroscope(0x0F, 1), sim::kL3gd20WhoAmI);
  // Two bytes read as 0x113C (the last byte read lowest); only the low byte.
  EXPECT_EQ(s_adapter->readGyroscope(0x28, 2), 0x3Cu);
  s_adapter->adcSelectChannel(0xB0);
  EXPECT_EQ(s_chips->converter->selection(), 0xB0);
  EXPECT_EQ(s_adapter->adcRead(5), 0x123456u);
  Output o = capture.finish();
  EXPECT_EQ(o.out,
            " \n\n  Get PWM data : 0X0  \n  \n\n  Get LED data: 0XA5   \n\n  Get 3-axis digital "
            "output gyroscope data : 0XD4  at 0XF  \n  \n\n  Get 3-axis digital output gyroscope "
            "data : 0X3C  at 0X28  \n  \n\n  Get LTC2489 data: 0X00123456 at CH 0x5  \n ");
}

// The channel argument of a conversion read is only printed.
TEST_F(AdapterPeripherals, ConverterReadSelectsNothing) {
  // The selection is made first. The read below must leave it as 0xB1 even though it is given
  // channel 5.
  s_adapter->adcSelectChannel(0xB1);
  const std::size_t before = bus().transactions().size();
  Capture capture;
  EXPECT_EQ(s_adapter->adcRead(5), 0x4000B1u);
  EXPECT_TRUE(capture.finish().printed("at CH 0x5"));
  const auto log = bus().transactions();
  // Exactly one new bus transaction, a 3-byte read at 0x29. No selection write goes out before it.
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_EQ(log.back().address, 0x29);
  EXPECT_EQ(log.back().count, 3);
  EXPECT_EQ(s_chips->converter->selection(), 0xB1);
}

TEST_F(AdapterPeripherals, AccelerometerReadModifyWrite) {
  struct Case {
    const char *name;
    std::uint8_t reg, before;
    std::function<bool()> call;
    std::uint8_t after;
  };
  ZelAdapter &a = *s_adapter;
  // Worked cases. A rate of 5 on 0x07 replaces the high nibble: 5 << 4 | 0x07 = 0x57. Axes 7 on
  // 0x50 set the low three bits, giving 0x57. Full scale 0 on 0x30 clears those bits, giving 0x00.
  // A rate of 2 on 0x9F keeps the low nibble 0x0F, giving 0x2F.
  const std::vector<Case> cases = {
      {"data rate 5", kCtrlReg1, 0x07, [&] { return a.accelSetDataRate(5); }, 0x57},
      {"axes 7", kCtrlReg1, 0x50, [&] { return a.accelSetAxes(7); }, 0x57},
      {"full scale 0", kCtrlReg4, 0x30, [&] { return a.accelSetFullScale(0); }, 0x00},
      {"data rate keeps the low bits", kCtrlReg1, 0x9F, [&] { return a.accelSetDataRate(2); },
       0x2F},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    s_chips->accelerometer->set(c.reg, c.before);
    const std::size_t from = bus().transactions().size();
    // Each call must make exactly one write, of the final value, to the register it changed.
    EXPECT_TRUE(c.call());
    EXPECT_EQ(s_chips->accelerometer->get(c.reg), c.after);
    EXPECT_EQ(accelWrites(from), (std::vector<std::pair<int, int>>{{c.reg, c.after}}));
  }
}

TEST_F(AdapterPeripherals, AccelerometerModes) {
  auto &chip = *s_chips->accelerometer;
  ZelAdapter &a = *s_adapter;
  // An unknown mode writes nothing.
  std::size_t from = bus().transactions().size();
  EXPECT_FALSE(a.accelSetMode(3));
  EXPECT_TRUE(accelWrites(from).empty());

  // Power-down keeps the data rate for the next mode change.
  chip.set(kCtrlReg1, 0x5F);
  chip.set(kCtrlReg4, 0x00);
  // Power-down turns 0x5F into 0x0F by clearing the rate nibble. High resolution then restores
  // rate 5 and clears bit 3 (0x57), and sets 0x08 in CTRL_REG4. Low power sets bit 3 again (0x5F)
  // and clears CTRL_REG4.
  EXPECT_TRUE(a.accelSetMode(0));
  EXPECT_EQ(chip.get(kCtrlReg1), 0x0F);
  EXPECT_TRUE(a.accelSetMode(2));  // high resolution
  EXPECT_EQ(chip.get(kCtrlReg1), 0x57);
  EXPECT_EQ(chip.get(kCtrlReg4), 0x08);
  EXPECT_TRUE(a.accelSetMode(1));  // low power
  EXPECT_EQ(chip.get(kCtrlReg1), 0x5F);
  EXPECT_EQ(chip.get(kCtrlReg4), 0x00);
}

TEST_F(AdapterPeripherals, AccelerometerAxes) {
  auto &chip = *s_chips->accelerometer;
  chip.setSample(0, 1000, -2);
  // Overwriting the x bytes gives a low byte 0x00 and a high byte 0xFF. Read as a signed 16-bit
  // value, that is 0xFF00 = -256.
  chip.set(0x28, 0x00);
  chip.set(0x29, 0xFF);
  AccelAxes axes{};
  EXPECT_TRUE(s_adapter->accelReadAxes(&axes));
  EXPECT_EQ(axes.x, -256);
  EXPECT_EQ(axes.y, 1000);
  EXPECT_EQ(axes.z, -2);
  std::uint8_t id = 0;
  Capture capture;
  EXPECT_TRUE(s_adapter->accelGetWhoAmI(&id));
  EXPECT_EQ(id, sim::kLis3dhWhoAmI);
  EXPECT_EQ(capture.finish().out, " \n\n  Get 3-axes'nano' accelerometer ID : 0X33  at 0XF  \n ");
}

TEST_F(AdapterPeripherals, SelfTest) {
  auto &chip = *s_chips->accelerometer;
  // The start values differ from what the self-test sets, so the final 0x57 and 0x08 prove it
  // wrote both registers. The sample is printed three times, once per line.
  chip.set(kCtrlReg1, 0x07);
  chip.set(kCtrlReg4, 0x30);
  chip.setSample(16, -16, 16000);
  Capture capture;
  s_adapter->accelerometerSelfTest();
  Output o = capture.finish();
  EXPECT_EQ(o.out,
            "\n\r  SET_ODR_OK    \n\r \n\n  Get 3-axes'nano' accelerometer ID : 0X33  at 0XF  \n "
            "\n\r  GetWHO_AM_I_OK    \n\r   SET_MODE_OK     \n\r   SET_FULLSCALE_OK\n\r   "
            "SET_AXIS_OK     \n\rX=    16 Y=   -16 Z= 16000 \r\nX=    16 Y=   -16 Z= 16000 "
            "\r\nX=    16 Y=   -16 Z= 16000 \r\n");
  EXPECT_EQ(chip.get(kCtrlReg1), 0x57);  // 5 << 4, high resolution, all axes
  // 0x30 is replaced by 0x08: full scale 0 plus the high-resolution bit.
  EXPECT_EQ(chip.get(kCtrlReg4), 0x08);
}

// With the chip gone every step fails, in turn, and no sample is printed.
TEST_F(AdapterPeripherals, SelfTestWithoutTheChip) {
  // The accelerometer is removed from the bus. It is reattached straight after the run, before any
  // check, because later tests in the suite share the bus.
  bus().detach(sim::kAccelAddress);
  Capture capture;
  s_adapter->accelerometerSelfTest();
  Output o = capture.finish();
  bus().attach(sim::kAccelAddress, s_chips->accelerometer);
  for (const char *text : {"\n\r  SET_ODR_FAIL    \n\r", "\n\r  GetWHO_AM_I_FAIL    \n\r",
                           "\n\r  SET_MODE_FAIL    \n\r", "\n\r  SET_FULLSCALE_FAIL    \n\r",
                           "\n\r  SET_AXIS_FAIL    \n\r"})
    EXPECT_TRUE(o.printed(text)) << text;
  // No "X=" appears because, with the chip gone, no sample line is printed at all.
  EXPECT_FALSE(o.printed("X="));
  EXPECT_TRUE(o.printed("I2C operate failed."));
}

}  // namespace
}  // namespace dmdtest
