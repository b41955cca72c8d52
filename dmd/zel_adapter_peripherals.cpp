// ZelAdapter's operations for the board's peripherals: two control-register
// bits, PWM duty, LED and GPIO words, and the chips on the board's I2C bus.
// Nothing in the exposure run needs them.
#include <cstdio>

#include "zel_adapter.h"
#include "zel_adapter_texts.h"

using namespace zel_adapter;

namespace {

// Each chip has an eight-bit bus address whose low bit picks the direction. The write form is even
// and the read form is one higher, as with 0x58 and 0x59. The gyroscope has only its read form,
// since nothing here writes to it.
constexpr std::uint8_t kPwmChipWrite = 0x58;
constexpr std::uint8_t kPwmChipRead = 0x59;
constexpr std::uint8_t kLedPortWrite = 0x82;
constexpr std::uint8_t kLedPortRead = 0x83;
// These are register numbers on the LED port chip, sent in the register field of a transfer.
// setLedPort writes the configuration register before the data register.
constexpr std::uint8_t kLedPortConfig = 3;
constexpr std::uint8_t kLedPortData = 1;
constexpr std::uint8_t kGyroRead = 0xD5;
constexpr std::uint8_t kAccelWrite = 0x30;
constexpr std::uint8_t kAccelRead = 0x31;
constexpr std::uint8_t kAdcWrite = 0x28;
constexpr std::uint8_t kAdcRead = 0x29;

// LIS3DH registers.
constexpr std::uint8_t kWhoAmI = 0x0F;
// CTRL_REG1 is handled in parts: its upper four bits take the data rate, bit 3 the low-power flag
// and bits 0 to 2 the axis enables. CTRL_REG4 holds the full scale in bits 4 and 5 and high
// resolution in bit 3.
constexpr std::uint8_t kCtrlReg1 = 0x20;
constexpr std::uint8_t kCtrlReg4 = 0x23;
// This is the first of six output bytes, read as low/high pairs: X at 0x28 and 0x29, Y at 0x2A and
// 0x2B, Z at 0x2C and 0x2D.
constexpr std::uint8_t kOutXLow = 0x28;
// The two mode bits share the value 0x08 but live in different registers, so each is applied only
// to its own register's byte.
constexpr std::uint8_t kLowPowerBit = 0x08;        // CTRL_REG1 bit 3
constexpr std::uint8_t kHighResolutionBit = 0x08;  // CTRL_REG4 bit 3

// CTRL_REG1 as it was when the accelerometer was last put into power-down;
// one per process, like the chip.
std::uint8_t g_savedDataRate = 0;

}  // namespace

// ---- control-register bits

std::uint32_t ZelAdapter::setControlBit(std::uint32_t code, int value,
                                        const ControlBitReports &reports) {
  // The blank line is printed before the closed check, so it appears even when the call is
  // refused. This helper takes no lock; its callers hold serialise.
  std::printf("\n");
  if (refuseClosed()) return ZEL_E_FAIL;
  // The int is reinterpreted, not range-checked, so -1 becomes 0xFFFFFFFF.
  std::uint32_t word = static_cast<std::uint32_t>(value);
  // The set's outcome only picks which text is reported. The return value comes from the status
  // read below, so a failed set followed by a good read still returns ZEL_OK.
  if (ZelDevControl(handle(), code, &word) == ZEL_OK) {
    report(reports.set);
  } else {
    report(reports.setFailed);
  }
  std::uint32_t statusRegister = 0;
  // Reading the status register afterwards shows the bit's effect. The word is printed as hex
  // padded to eight columns.
  ZelResult r = ZelDevInquire(handle(), ZEL_INQ_STATUS, &statusRegister);
  if (r != ZEL_OK) {
    report(reports.readFailed);
    return ZEL_E_FAIL;
  }
  report(reports.read);
  std::printf("%8X \n ", statusRegister);
  return r;
}

// Each public setter takes the lock and passes its own control code and texts, so setControlBit
// runs whole under one lock.
std::uint32_t ZelAdapter::setNsFlip(int value) {
  const auto lock = serialise();
  return setControlBit(ZEL_CTL_SET_NS_FLIP, value, kNsFlip);
}

std::uint32_t ZelAdapter::setCompareData(int value) {
  const auto lock = serialise();
  return setControlBit(ZEL_CTL_SET_COMPARE_DATA, value, kCompareData);
}

// ---- register words

std::uint32_t ZelAdapter::setPwmDutyCycle(int duty) {
  const auto lock = serialise();
  if (refuseClosed()) return ZEL_E_FAIL;
  std::printf("set PWM Duty Cycle to %d.\n", duty);
  std::uint32_t word = static_cast<std::uint32_t>(duty);
  ZelResult r = ZelDevControl(handle(), ZEL_CTL_SET_PWM_DUTY, &word);
  std::printf(r == ZEL_OK ? "set OK.\n" : "set fail.\n");
  return r;
}

std::uint32_t ZelAdapter::setLed(int value) {
  const auto lock = serialise();
  if (refuseClosed()) return ZEL_E_FAIL;
  std::uint32_t word = static_cast<std::uint32_t>(value);
  ZelResult r = ZelDevControl(handle(), ZEL_CTL_SET_LED, &word);
  std::printf(r == ZEL_OK ? " \n Set LED OK .\n" : " \n Set LED fail.\n");
  return r;
}

std::uint32_t ZelAdapter::setGpio(int value) {
  const auto lock = serialise();
  if (refuseClosed()) return ZEL_E_FAIL;
  std::uint32_t word = static_cast<std::uint32_t>(value);
  // The GPIO calls return raw status codes. These are compared with ZEL_RAW_OK rather than ZEL_OK,
  // and the raw code is returned as is.
  std::uint32_t r = ZelDevSetGPIO(handle(), &word);
  std::printf(r == ZEL_RAW_OK ? "  Set GPIO OK .\n" : "  Set GPIO fail.\n");
  return r;
}

std::uint32_t ZelAdapter::getGpio(std::uint32_t *value) {
  const auto lock = serialise();
  if (refuseClosed()) return ZEL_E_FAIL;
  // *value is written only by ZelDevGetGPIO; when the device is closed it keeps whatever the
  // caller put there.
  std::uint32_t r = ZelDevGetGPIO(handle(), value);
  std::printf(r == ZEL_RAW_OK ? "  Get GPIO OK .\n" : "  Get GPIO fail.\n");
  return r;
}

void ZelAdapter::readControlRegister() {
  const auto lock = serialise();
  std::uint32_t controlRegister = 0;
  ZelDevRReg(handle(), ZEL_REG_CONTROL, &controlRegister);
}

// ---- I2C transfers built on the three primitives

// Read: the control word, then the data word.
bool ZelAdapter::i2cRead(std::uint8_t address, std::uint8_t reg, std::uint32_t count,
                         std::uint32_t *data) {
  // The first field is 1 here and 0 in both write forms. The operation runs first, then the data
  // word is fetched even if the run failed, and *data always receives readData, so callers must
  // check the result.
  I2cOperation op{1, count, address, reg, 0, 0};
  const bool executed = i2cExecuteLocked(&op);
  const ZelResult r = i2cReadDataLocked(&op.readData);
  *data = op.readData;
  return executed && r == ZEL_OK;
}

// Register write: the data word, then the control word.
bool ZelAdapter::i2cWrite(std::uint8_t address, std::uint8_t reg, std::uint32_t data) {
  // The data word is staged before the operation runs, so the write has it. The run is still
  // attempted if staging failed, and success needs both steps.
  I2cOperation op{0, 1, address, reg, data, 0};
  const ZelResult r = i2cWriteDataLocked(&op.writeData);
  const bool executed = i2cExecuteLocked(&op);
  return r == ZEL_OK && executed;
}

// Command write: one byte in the register field, no data word.
bool ZelAdapter::i2cCommand(std::uint8_t address, std::uint8_t command) {
  // With count 0 and no staged word, the byte travels alone in the register field. The PWM chip
  // command and the ADC channel select both use this form.
  I2cOperation op{0, 0, address, command, 0, 0};
  return i2cExecuteLocked(&op);
}

bool ZelAdapter::setPwmChip(int command) {
  const auto lock = serialise();
  if (refuseClosed()) return false;
  // Only the low eight bits of command are sent, so 0x1FF goes out as 0xFF.
  return i2cCommand(kPwmChipWrite, static_cast<std::uint8_t>(command));
}

std::uint8_t ZelAdapter::getPwmChip() {
  const auto lock = serialise();
  // 0xFF here stands for a closed device and cannot be told apart from a chip that reads back
  // 0xFF.
  if (refuseClosed()) return 0xFF;
  std::uint32_t data = 0;
  // This uses register 0 and count 0, and the read's outcome is not checked. The low byte of the
  // word is returned, so 0x1234 gives 0x34.
  i2cRead(kPwmChipRead, 0, 0, &data);
  std::printf(" \n\n  Get PWM data : 0X%X  \n ", data);
  return static_cast<std::uint8_t>(data & 0xFF);
}

void ZelAdapter::setLedPort(int value) {
  const auto lock = serialise();
  if (refuseClosed()) return;
  // The configuration is written first, so the pins are outputs by the time the data byte lands.
  i2cWrite(kLedPortWrite, kLedPortConfig, 0);  // every pin an output
  i2cWrite(kLedPortWrite, kLedPortData, static_cast<std::uint32_t>(value));
}

std::uint8_t ZelAdapter::getLedPort() {
  const auto lock = serialise();
  if (refuseClosed()) return 0xFF;
  std::uint32_t data = 0;
  i2cRead(kLedPortRead, kLedPortData, 1, &data);
  std::printf(" \n\n  Get LED data: 0X%X  ", data);
  return static_cast<std::uint8_t>(data & 0xFF);
}

std::uint32_t ZelAdapter::readGyroscope(std::uint8_t reg, int count) {
  const auto lock = serialise();
  if (refuseClosed()) return ZEL_E_FAIL;
  std::uint32_t data = 0;
  // The count is cast from int. Only the low byte of the word is kept, then printed with the
  // register it came from.
  i2cRead(kGyroRead, reg, static_cast<std::uint32_t>(count), &data);
  const std::uint32_t value = data & 0xFF;
  std::printf(" \n\n  Get 3-axis digital output gyroscope data : 0X%X  at 0X%X  \n ", value, reg);
  return value;
}

// ---- LIS3DH accelerometer

bool ZelAdapter::accelReadRegister(std::uint8_t reg, std::uint8_t *value) {
  // Each accelerometer operation has two forms. The public one takes the serialise lock; the
  // Locked one assumes it is held, so sequences such as accelerometerSelfTest can chain steps
  // under one lock. Neither form checks whether the device is open.
  const auto lock = serialise();
  return accelReadRegisterLocked(reg, value);
}

bool ZelAdapter::accelReadRegisterLocked(std::uint8_t reg, std::uint8_t *value) {
  std::uint32_t data = 0;
  // Each call is a one-byte transfer. Only the low byte of the word is kept, and *value is written
  // even when the read failed.
  const bool ok = i2cRead(kAccelRead, reg, 1, &data);
  *value = static_cast<std::uint8_t>(data & 0xFF);
  return ok;
}

bool ZelAdapter::accelWriteRegister(std::uint8_t reg, std::uint8_t value) {
  const auto lock = serialise();
  return accelWriteRegisterLocked(reg, value);
}

bool ZelAdapter::accelWriteRegisterLocked(std::uint8_t reg, std::uint8_t value) {
  return i2cWrite(kAccelWrite, reg, value);
}

bool ZelAdapter::accelGetWhoAmI(std::uint8_t *id) {
  const auto lock = serialise();
  return accelGetWhoAmILocked(id);
}

bool ZelAdapter::accelGetWhoAmILocked(std::uint8_t *id) {
  if (!accelReadRegisterLocked(kWhoAmI, id)) return false;
  std::printf(" \n\n  Get 3-axes'nano' accelerometer ID : 0X%X  at 0X%X  \n ", *id, kWhoAmI);
  return true;
}

bool ZelAdapter::accelSetDataRate(int rate) {
  const auto lock = serialise();
  return accelSetDataRateLocked(rate);
}

bool ZelAdapter::accelSetDataRateLocked(int rate) {
  std::uint8_t r1 = 0;
  // This is a read-modify-write, so a failed read writes nothing.
  if (!accelReadRegisterLocked(kCtrlReg1, &r1)) return false;
  // The rate replaces the upper four bits and the lower four are kept: 0x27 with rate 5 becomes
  // 0x07 | 0x50 = 0x57. Rate bits past the fourth fall off in the uint8 cast, so rate 16 leaves
  // the rate bits at 0.
  r1 = static_cast<std::uint8_t>((r1 & 0x0F) | (static_cast<unsigned>(rate) << 4));
  return accelWriteRegisterLocked(kCtrlReg1, r1);
}

bool ZelAdapter::accelSetFullScale(int scale) {
  const auto lock = serialise();
  return accelSetFullScaleLocked(scale);
}

bool ZelAdapter::accelSetFullScaleLocked(int scale) {
  std::uint8_t r4 = 0;
  if (!accelReadRegisterLocked(kCtrlReg4, &r4)) return false;
  // Mask 0xCF clears bits 4 and 5 before the scale is placed there; scale 2 gives 0x20. Scales of
  // 4 and up reach bits 6 and 7, so callers keep the scale within 0 to 3.
  r4 = static_cast<std::uint8_t>((r4 & 0xCF) | (static_cast<unsigned>(scale) << 4));
  return accelWriteRegisterLocked(kCtrlReg4, r4);
}

bool ZelAdapter::accelSetAxes(std::uint8_t axes) {
  const auto lock = serialise();
  return accelSetAxesLocked(axes);
}

bool ZelAdapter::accelSetAxesLocked(std::uint8_t axes) {
  std::uint8_t r1 = 0;
  if (!accelReadRegisterLocked(kCtrlReg1, &r1)) return false;
  // Only the low three bits of axes count, so 0x0F acts as 7. The upper five bits of CTRL_REG1
  // stay as read.
  r1 = static_cast<std::uint8_t>((r1 & 0xF8) | (axes & 7));
  return accelWriteRegisterLocked(kCtrlReg1, r1);
}

bool ZelAdapter::accelSetMode(int mode) {
  const auto lock = serialise();
  return accelSetModeLocked(mode);
}

bool ZelAdapter::accelSetModeLocked(int mode) {
  std::uint8_t r1 = 0;
  std::uint8_t r4 = 0;
  // Both registers are read before either is written, so a failed read changes nothing.
  if (!accelReadRegisterLocked(kCtrlReg1, &r1) || !accelReadRegisterLocked(kCtrlReg4, &r4))
    return false;
  // Powered down: bring back the data rate it had before.
  if ((r1 & 0xF0) == 0) r1 = static_cast<std::uint8_t>(r1 | (g_savedDataRate & 0xF0));
  // A trace: from 0x57, mode 0 saves 0x57 and writes 0x07. A later mode 2 reads 0x07, finds the
  // rate bits empty and restores 0x57. It then clears the low-power bit and sets high resolution
  // in CTRL_REG4. If nothing has been saved yet, g_savedDataRate is 0 and the restore adds
  // nothing.
  switch (mode) {
    case 0:  // power-down
      // The saved byte already includes any restored rate, so powering down twice keeps the first
      // rate instead of zero.
      g_savedDataRate = r1;
      r1 &= 0x0F;
      break;
    case 1:  // low power
      r1 |= kLowPowerBit;
      r4 = static_cast<std::uint8_t>(r4 & ~kHighResolutionBit);
      break;
    case 2:  // high resolution
      r1 = static_cast<std::uint8_t>(r1 & ~kLowPowerBit);
      r4 |= kHighResolutionBit;
      break;
    // Any other mode returns false before anything is written.
    default:
      return false;
  }
  // CTRL_REG1 is written first, and if that write fails CTRL_REG4 is left alone. Mode 0 writes
  // CTRL_REG4 back unchanged.
  if (!accelWriteRegisterLocked(kCtrlReg1, r1)) return false;
  return accelWriteRegisterLocked(kCtrlReg4, r4);
}

bool ZelAdapter::accelReadAxes(AccelAxes *axes) {
  const auto lock = serialise();
  return accelReadAxesLocked(axes);
}

bool ZelAdapter::accelReadAxesLocked(AccelAxes *axes) {
  std::int16_t *samples[3] = {&axes->x, &axes->y, &axes->z};
  for (int i = 0; i < 3; ++i) {
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    const std::uint8_t reg = static_cast<std::uint8_t>(kOutXLow + 2 * i);
    if (!accelReadRegisterLocked(reg, &low)) return false;
    // Each axis takes two one-byte transfers, six in all, and the first failure returns with
    // earlier axes already stored. The bytes join as a signed value: high 0xFF and low 0x80 give
    // 0xFF80, which is -128.
    if (!accelReadRegisterLocked(static_cast<std::uint8_t>(reg + 1), &high)) return false;
    *samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
  }
  return true;
}

// The whole sequence holds one lock and uses the Locked forms. Each step prints its outcome, and
// the next step runs even after a failure. The order is data rate 5, ID, high-resolution mode,
// full scale 0, then all three axes.
void ZelAdapter::accelerometerSelfTest() {
  const auto lock = serialise();
  if (refuseClosed()) return;
  std::printf(accelSetDataRateLocked(5) ? "\n\r  SET_ODR_OK    \n\r"
                                        : "\n\r  SET_ODR_FAIL    \n\r");
  std::uint8_t id = 0;
  std::printf(accelGetWhoAmILocked(&id) ? "\n\r  GetWHO_AM_I_OK    \n\r"
                                        : "\n\r  GetWHO_AM_I_FAIL    \n\r");
  std::printf(accelSetModeLocked(2) ? "   SET_MODE_OK     \n\r" : "\n\r  SET_MODE_FAIL    \n\r");
  std::printf(accelSetFullScaleLocked(0) ? "   SET_FULLSCALE_OK\n\r"
                                         : "\n\r  SET_FULLSCALE_FAIL    \n\r");
  std::printf(accelSetAxesLocked(7) ? "   SET_AXIS_OK     \n\r" : "\n\r  SET_AXIS_FAIL    \n\r");
  // Three samples are taken back to back; a sample whose read fails is skipped without a message.
  for (int i = 0; i < 3; ++i) {
    AccelAxes sample{};
    if (accelReadAxesLocked(&sample))
      std::printf("X=%6d Y=%6d Z=%6d \r\n", sample.x, sample.y, sample.z);
  }
}

// ---- LTC2489 converter

void ZelAdapter::adcSelectChannel(std::uint8_t channel) {
  const auto lock = serialise();
  if (refuseClosed()) return;
  // The channel byte goes out as a bare command through the converter's write address, with no
  // data word.
  i2cCommand(kAdcWrite, channel);
}

std::uint32_t ZelAdapter::adcRead(int channel) {
  const auto lock = serialise();
  if (refuseClosed()) return ZEL_E_FAIL;
  std::uint32_t data = 0;
  // Three bytes are read with no register, and the full word is returned unmasked. channel is only
  // printed; selecting the channel is adcSelectChannel's job.
  i2cRead(kAdcRead, 0, 3, &data);
  std::printf(" \n\n  Get LTC2489 data: 0X%08X at CH 0x%X  \n ", data,
              static_cast<unsigned>(channel));
  return data;
}
