// The control and inquire command sets: each command a small function over
// named registers and bits, one table per set.
#include <cstdint>

#include "device.h"
#include "sleep.h"
#include "timing.h"
#include "transport.h"
#include "zel_dll.h"

namespace zel {
namespace {

// The board-side delays in milliseconds; each is slept unconditionally inside its command, so a
// call blocks for at least that long.
constexpr uint32_t kResetPulseMs = 100;
constexpr uint32_t kDeviceResetMs = 100;
constexpr uint32_t kPwmSettleMs = 200;
constexpr uint32_t kControlFieldSettleMs = 1000;
// i2cSequence sleeps this three times, so every I2C step takes at least 60 ms.
constexpr uint32_t kI2cStepMs = 20;

// writeControlBit30 writes this as the whole control word without reading it first, so every other
// control bit is replaced.
constexpr uint32_t kControlBit30Word = 0x40000000u;
// setControlField puts this value inside ZEL_CTRL_FIELD_MASK and leaves all other control bits as
// read.
constexpr uint32_t kControlFieldValue = 0x50u;
// The constant inquiries return these without any device traffic.
constexpr uint32_t kInquireConst4096 = 4096;
constexpr uint32_t kInquireConstVersion = 0x120315u;
// The top four bits of the DMD type register select the type; the same mask also limits the frame
// layout word.
constexpr uint32_t kDmdTypeMask = 0xF0000000u;
// Clears the low four bits, so a cursor of 0x1237 is stored as 0x1230.
constexpr uint32_t kCursorAlign = ~0xFu;

// Register access for one command on the handle's USB device object.
class Regs {
 public:
  // Holds the handle's USB object pointer without owning it, so a Regs is built per command and
  // lives no longer than that call.
  explicit Regs(ZelDevice &dev) : m_usb(dev.usbDevice.get()) {}
  // The read request carries *value's current content; *value is unchanged
  // on failure.
  bool read(uint32_t reg, uint32_t *value) { return ZelReadReg(m_usb, reg, value) == ZEL_RAW_OK; }
  // The value is passed by address from a local copy, so the caller's value is never changed by a
  // write.
  bool write(uint32_t reg, uint32_t value) { return ZelWriteReg(m_usb, reg, &value) == ZEL_RAW_OK; }
  // R(1), clear `clear`, set `set`, W(1); the word written is left in *word.
  bool modifyControl(uint32_t clear, uint32_t set, uint32_t *word) {
    *word = 0;
    // The word is zeroed first, so the read request carries 0, and a failed read leaves 0 in
    // *word.
    if (!read(ZEL_REG_CONTROL, word)) return false;
    *word = (*word & ~clear) | set;
    return write(ZEL_REG_CONTROL, *word);
  }

 private:
  ZelUsbDevice *m_usb;
};

// A command gets the handle and its param pointer; `needsParam` entries are
// refused with a null pointer before any traffic.
using Command = ZelResult (*)(ZelDevice &, uint32_t *param);
struct Entry {
  // A null run marks a code the table does not support; ZelDevControl reports it as
  // ZEL_E_UNSUPPORTED.
  Command run = nullptr;
  bool needsParam = false;
};

ZelResult transferResult(bool ok) {
  return ok ? ZEL_OK : ZEL_E_TRANSFER;
}

// --- control set

ZelResult resetDmd(ZelDevice &dev, uint32_t *) {
  // Sets the reset bit, then reads the register again and holds the pulse for 100 ms. The reset
  // bit is then cleared from the freshly read word, so the final write keeps whatever the board
  // changed meanwhile.
  Regs regs(dev);
  uint32_t word = 0;
  if (!regs.read(ZEL_REG_CONTROL, &word)) return ZEL_E_TRANSFER;
  word |= ZEL_CTRL_DMD_RESET;
  if (!regs.write(ZEL_REG_CONTROL, word)) return ZEL_E_TRANSFER;
  if (!regs.read(ZEL_REG_CONTROL, &word)) return ZEL_E_TRANSFER;
  platform::sleepMs(kResetPulseMs);
  word &= ~ZEL_CTRL_DMD_RESET;
  return transferResult(regs.write(ZEL_REG_CONTROL, word));
}

ZelResult writeControlBit30(ZelDevice &dev, uint32_t *param) {
  // Only bit 0 of the param counts; an even param does nothing and still returns ZEL_OK.
  if ((*param & 1u) == 0) return ZEL_OK;
  return transferResult(Regs(dev).write(ZEL_REG_CONTROL, kControlBit30Word));
}

ZelResult stopDmd(ZelDevice &dev, uint32_t *) {
  Regs regs(dev);
  uint32_t written = 0;
  // After clearing the started bit, the control register is read back. A value that differs from
  // the word written gives ZEL_E_FAIL rather than a transfer error.
  if (!regs.modifyControl(ZEL_CTRL_DMD_STARTED, 0, &written)) return ZEL_E_TRANSFER;
  uint32_t check = 0;
  if (!regs.read(ZEL_REG_CONTROL, &check)) return ZEL_E_TRANSFER;
  return check == written ? ZEL_OK : ZEL_E_FAIL;
}

ZelResult startDmd(ZelDevice &dev, uint32_t *) {
  uint32_t word = 0;
  return transferResult(Regs(dev).modifyControl(0, ZEL_CTRL_DMD_STARTED, &word));
}

ZelResult resetDevice(ZelDevice &dev, uint32_t *) {
  uint32_t word = 0;
  // The device-reset bit is set but never cleared here; the 100 ms wait follows only a successful
  // write.
  if (!Regs(dev).modifyControl(0, ZEL_CTRL_DEVICE_RESET, &word)) return ZEL_E_TRANSFER;
  platform::sleepMs(kDeviceResetMs);
  return ZEL_OK;
}

ZelResult setFrequency(ZelDevice &dev, uint32_t *param) {
  uint32_t margin = 0;
  // A frequency that frameMarginForFrequency refuses returns its code before any register traffic.
  const ZelResult refused = frameMarginForFrequency(*param, &margin);
  if (refused != ZEL_OK) return refused;
  // The board takes the margin as best effort; a failed write is not an
  // error of this command.
  Regs regs(dev);
  regs.write(ZEL_REG_ACTIVE_TIME, margin);
  regs.write(ZEL_REG_BLANK_TIME, 0);
  return ZEL_OK;
}

ZelResult setGray(ZelDevice &dev, uint32_t *param) {
  const uint32_t g = *param;
  if (g < 1 || g > 16) return ZEL_E_GRAY;
  // The gray code, g - 1, goes in bits 24 and up, and 2^g - 2 goes in the low bits: g = 8 gives
  // 0x070000FE, g = 1 gives 0, and g = 16 gives 0x0F00FFFE.
  uint32_t word = ((g - 1) << 24) + ((1u << g) - 2);
  Regs regs(dev);
  if (!regs.write(ZEL_REG_GRAY, word)) return ZEL_E_TRANSFER;
  // grayBits is updated once the write succeeds, so it holds g even when the read-back that
  // follows fails.
  dev.grayBits = g;
  return transferResult(regs.read(ZEL_REG_GRAY, &word));
}

ZelResult setFrameCursor(ZelDevice &dev, uint32_t *param) {
  // Stored in the handle only; no register is written, and inquireFrameCursor returns this value.
  dev.frameCursor = *param & kCursorAlign;
  return ZEL_OK;
}

// W(reg) of param, R(reg) into a copy, `mismatch` when they differ.
ZelResult writeVerified(ZelDevice &dev, uint32_t reg, uint32_t value, ZelResult mismatch) {
  Regs regs(dev);
  if (!regs.write(reg, value)) return ZEL_E_TRANSFER;
  // check is seeded with the value so the read request carries it; a value read back that differs
  // gives `mismatch`.
  uint32_t check = value;
  if (!regs.read(reg, &check)) return ZEL_E_TRANSFER;
  return check == value ? ZEL_OK : mismatch;
}

ZelResult setTriggerMode(ZelDevice &dev, uint32_t *param) {
  return writeVerified(dev, ZEL_REG_TRIGGER_MODE, *param, ZEL_E_VERIFY);
}

ZelResult writeParamTo(ZelDevice &dev, uint32_t reg, uint32_t value) {
  return transferResult(Regs(dev).write(reg, value));
}

ZelResult triggerSingle(ZelDevice &dev, uint32_t *param) {
  return writeParamTo(dev, ZEL_REG_TRIGGER_SINGLE, *param);
}
ZelResult writeReg12(ZelDevice &dev, uint32_t *param) {
  return writeParamTo(dev, ZEL_REG_12, *param);
}
ZelResult setDisplayStart(ZelDevice &dev, uint32_t *param) {
  // The register takes units of 16, and the remainder is dropped: 4100 is written as 256.
  // setDisplayLength does the same.
  return writeParamTo(dev, ZEL_REG_DISPLAY_START, *param / 16);
}
ZelResult setDisplayLength(ZelDevice &dev, uint32_t *param) {
  return writeParamTo(dev, ZEL_REG_DISPLAY_LENGTH, *param / 16);
}
ZelResult setLed(ZelDevice &dev, uint32_t *param) {
  return writeParamTo(dev, ZEL_REG_LED, *param);
}

// Sets `bit` of the control register for param 1, clears it for any other
// value, then reads the register back (not compared).
ZelResult setControlFlag(ZelDevice &dev, uint32_t bit, uint32_t param) {
  Regs regs(dev);
  uint32_t word = 0;
  // Only exactly 1 turns the flag on, so a param of 2 clears it.
  const bool on = param == 1;
  if (!regs.modifyControl(on ? 0 : bit, on ? bit : 0, &word)) return ZEL_E_TRANSFER;
  return transferResult(regs.read(ZEL_REG_CONTROL, &word));
}

ZelResult setNsFlip(ZelDevice &dev, uint32_t *param) {
  return setControlFlag(dev, ZEL_CTRL_NS_FLIP, *param);
}
ZelResult setCompareData(ZelDevice &dev, uint32_t *param) {
  return setControlFlag(dev, ZEL_CTRL_COMPARE_DATA, *param);
}

ZelResult setPwmDuty(ZelDevice &dev, uint32_t *param) {
  // The 200 ms wait comes before the write, so the duty is changed only after it; getPwmDuty waits
  // the same before reading.
  platform::sleepMs(kPwmSettleMs);
  return writeVerified(dev, ZEL_REG_PWM_DUTY, *param, ZEL_E_VERIFY);
}

ZelResult getPwmDuty(ZelDevice &dev, uint32_t *param) {
  platform::sleepMs(kPwmSettleMs);
  uint32_t word = 0;
  if (!Regs(dev).read(ZEL_REG_PWM_DUTY, &word)) return ZEL_E_TRANSFER;
  *param = word;
  return ZEL_OK;
}

ZelResult getActiveTime(ZelDevice &dev, uint32_t *param) {
  uint32_t word = 0;
  if (!Regs(dev).read(ZEL_REG_ACTIVE_TIME, &word)) return ZEL_E_TRANSFER;
  *param = word;
  return ZEL_OK;
}

ZelResult setActiveTime(ZelDevice &dev, uint32_t *param) {
  return writeVerified(dev, ZEL_REG_ACTIVE_TIME, *param, ZEL_E_TIMING);
}
ZelResult setBlankTime(ZelDevice &dev, uint32_t *param) {
  return writeVerified(dev, ZEL_REG_BLANK_TIME, *param, ZEL_E_TIMING);
}

ZelResult setControlField(ZelDevice &dev, uint32_t *) {
  uint32_t word = 0;
  // Clears the field, sets kControlFieldValue inside it, and then waits a full second after a
  // successful write.
  if (!Regs(dev).modifyControl(ZEL_CTRL_FIELD_MASK, kControlFieldValue, &word)) {
    return ZEL_E_TRANSFER;
  }
  platform::sleepMs(kControlFieldSettleMs);
  return ZEL_OK;
}

// The board runs the I2C transaction itself; the library checks that the
// master is ready, hands it one word and checks that it is done.
enum class I2cStep { Control, WriteData, ReadData };

ZelResult i2cSequence(ZelDevice &dev, I2cStep step, uint32_t *param) {
  Regs regs(dev);
  platform::sleepMs(kI2cStepMs);
  uint32_t status = 0;
  if (!regs.read(ZEL_REG_I2C_STATUS, &status)) return ZEL_E_TRANSFER;
  // A master that is not ready is reported before anything is written, so a busy board receives no
  // data.
  if ((status & ZEL_I2C_STATUS_READY) == 0) return ZEL_E_I2C_BUSY;
  platform::sleepMs(kI2cStepMs);
  bool ok = false;
  switch (step) {
    case I2cStep::Control:
      ok = regs.write(ZEL_REG_I2C_CTRL, *param);
      break;
    case I2cStep::WriteData:
      ok = regs.write(ZEL_REG_I2C_WDATA, *param);
      break;
    case I2cStep::ReadData:
      // The read goes straight into the caller's param, so it can hold new data even when the done
      // check below then returns ZEL_E_I2C_FAILED.
      ok = regs.read(ZEL_REG_I2C_RDATA, param);
      break;
  }
  if (!ok) return ZEL_E_TRANSFER;
  platform::sleepMs(kI2cStepMs);
  if (!regs.read(ZEL_REG_I2C_STATUS, &status)) return ZEL_E_TRANSFER;
  // The status is re-read after the transfer, and only the done bit decides success.
  return (status & ZEL_I2C_STATUS_DONE) != 0 ? ZEL_OK : ZEL_E_I2C_FAILED;
}

ZelResult i2cControl(ZelDevice &dev, uint32_t *param) {
  return i2cSequence(dev, I2cStep::Control, param);
}
ZelResult i2cWrite(ZelDevice &dev, uint32_t *param) {
  return i2cSequence(dev, I2cStep::WriteData, param);
}
ZelResult i2cRead(ZelDevice &dev, uint32_t *param) {
  return i2cSequence(dev, I2cStep::ReadData, param);
}

// Codes 0 to 35 can be looked up; those not filled in below keep a null run.
constexpr uint32_t kControlCodes = 36;

struct ControlTable {
  Entry entries[kControlCodes];
  // Value-initialising entries() makes every unset slot {nullptr, false} before the listed codes
  // are filled, all at compile time.
  constexpr ControlTable() : entries() {
    // Two codes map to the same resetDmd.
    entries[ZEL_CTL_RESET_DMD_ALIAS] = {resetDmd, false};
    entries[ZEL_CTL_WRITE_CONTROL_BIT30] = {writeControlBit30, true};
    entries[ZEL_CTL_STOP_DMD] = {stopDmd, false};
    entries[ZEL_CTL_START_DMD] = {startDmd, false};
    entries[ZEL_CTL_RESET_DMD] = {resetDmd, false};
    entries[ZEL_CTL_RESET_DEVICE] = {resetDevice, false};
    entries[ZEL_CTL_SET_FREQUENCY] = {setFrequency, true};
    entries[ZEL_CTL_SET_GRAY] = {setGray, true};
    entries[ZEL_CTL_SET_FRAME_CURSOR] = {setFrameCursor, true};
    entries[ZEL_CTL_SET_TRIGGER_MODE] = {setTriggerMode, true};
    entries[ZEL_CTL_TRIGGER_SINGLE] = {triggerSingle, true};
    entries[ZEL_CTL_WRITE_REG12] = {writeReg12, true};
    entries[ZEL_CTL_SET_NS_FLIP] = {setNsFlip, true};
    entries[ZEL_CTL_SET_COMPARE_DATA] = {setCompareData, true};
    entries[ZEL_CTL_SET_PWM_DUTY] = {setPwmDuty, true};
    entries[ZEL_CTL_SET_DISPLAY_START] = {setDisplayStart, true};
    entries[ZEL_CTL_SET_DISPLAY_LENGTH] = {setDisplayLength, true};
    entries[ZEL_CTL_SET_LED] = {setLed, true};
    entries[ZEL_CTL_I2C_CTRL] = {i2cControl, true};
    entries[ZEL_CTL_I2C_WRITE] = {i2cWrite, true};
    entries[ZEL_CTL_I2C_READ] = {i2cRead, true};
    entries[ZEL_CTL_SET_ACTIVE_TIME] = {setActiveTime, true};
    entries[ZEL_CTL_SET_BLANK_TIME] = {setBlankTime, true};
    entries[ZEL_CTL_GET_PWM_DUTY] = {getPwmDuty, true};
    entries[ZEL_CTL_GET_ACTIVE_TIME] = {getActiveTime, true};
    // setControlField is the only field-writing entry that ignores its param, so a null pointer is
    // accepted for it.
    entries[ZEL_CTL_SET_CONTROL_FIELD5] = {setControlField, false};
  }
};
constexpr ControlTable kControl;

// --- inquire set: each query yields its value into a local word, copied to
// the caller only on success.

using Query = ZelResult (*)(ZelDevice &, uint32_t *value);

ZelResult inquireDmdStarted(ZelDevice &dev, uint32_t *value) {
  uint32_t word = 0;
  if (!Regs(dev).read(ZEL_REG_CONTROL, &word)) return ZEL_E_TRANSFER;
  *value = (word & ZEL_CTRL_DMD_STARTED) != 0 ? 1u : 0u;
  return ZEL_OK;
}

// Two inquire codes share this constant, and two others share inquireVersionConst.
ZelResult inquire4096(ZelDevice &, uint32_t *value) {
  *value = kInquireConst4096;
  return ZEL_OK;
}

ZelResult inquireVersionConst(ZelDevice &, uint32_t *value) {
  *value = kInquireConstVersion;
  return ZEL_OK;
}

uint32_t dmdTypeFromRegister(uint32_t reg) {
  // Only top nibbles 0, 1 and 3 are known types; for example 0x20000000 gives ZEL_DMD_NONE.
  switch (reg & kDmdTypeMask) {
    case 0x00000000u:
      return ZEL_DMD_095;
    case 0x10000000u:
      return ZEL_DMD_07;
    case 0x30000000u:
      return ZEL_DMD_055;
    default:
      return ZEL_DMD_NONE;
  }
}

ZelResult inquireDmdType(ZelDevice &dev, uint32_t *value) {
  uint32_t word = 0;
  if (!Regs(dev).read(ZEL_REG_DMD_TYPE, &word)) return ZEL_E_TRANSFER;
  const uint32_t type = dmdTypeFromRegister(word);
  *value = type;
  // A type inquiry has side effects: it passes the type to setCurrentDmdType and rewrites the
  // handle's frameLayout.
  setCurrentDmdType(type);
  // Only bits 28 to 31 of type << 27 survive the mask: a type value of 2 gives 0x10000000, while 1
  // gives 0 because its bit lands at bit 27.
  dev.frameLayout = (type << 27) & kDmdTypeMask;
  return ZEL_OK;
}

ZelResult readInto(ZelDevice &dev, uint32_t reg, uint32_t *value) {
  uint32_t word = 0;
  if (!Regs(dev).read(reg, &word)) return ZEL_E_TRANSFER;
  *value = word;
  return ZEL_OK;
}

ZelResult inquireFpgaVersion(ZelDevice &dev, uint32_t *value) {
  return readInto(dev, ZEL_REG_FPGA_VERSION, value);
}
ZelResult inquireStatus(ZelDevice &dev, uint32_t *value) {
  return readInto(dev, ZEL_REG_CONTROL, value);
}
// Returns the handle's stored cursor without reading the device.
ZelResult inquireFrameCursor(ZelDevice &dev, uint32_t *value) {
  *value = dev.frameCursor;
  return ZEL_OK;
}

constexpr uint32_t kInquireCodes = 24;

struct InquireTable {
  Query entries[kInquireCodes];
  constexpr InquireTable() : entries() {
    entries[ZEL_INQ_DMD_STARTED] = inquireDmdStarted;
    entries[ZEL_INQ_CONST_2] = inquire4096;
    entries[ZEL_INQ_CONST_3] = inquire4096;
    entries[ZEL_INQ_CONST_4] = inquireVersionConst;
    entries[ZEL_INQ_DMD_TYPE] = inquireDmdType;
    entries[ZEL_INQ_FPGA_VERSION] = inquireFpgaVersion;
    entries[ZEL_INQ_CONST_7] = inquireVersionConst;
    entries[ZEL_INQ_FRAME_CURSOR] = inquireFrameCursor;
    entries[ZEL_INQ_STATUS] = inquireStatus;
  }
};
constexpr InquireTable kInquire;

}  // namespace
}  // namespace zel

extern "C" {

ZEL_API ZelResult ZelDevControl(ZelDevHandle handle, uint32_t code, uint32_t *param) {
  // A null handle is rejected before the busy guard touches it.
  if (handle == nullptr) return ZEL_E_INVALID_HANDLE;
  zel::BusyGuard guard(*handle);
  // When the guard cannot be entered, the call returns ZEL_E_BUSY before the code is even looked
  // up.
  if (!guard.entered()) return ZEL_E_BUSY;
  // The bounds check comes before indexing, so any code of 36 or more is simply unsupported.
  if (code >= zel::kControlCodes || zel::kControl.entries[code].run == nullptr) {
    return ZEL_E_UNSUPPORTED;
  }
  const zel::Entry &entry = zel::kControl.entries[code];
  // A missing param is reported as ZEL_E_INVALID_HANDLE. Commands that do not need a param receive
  // the pointer as given, even when it is null.
  if (entry.needsParam && param == nullptr) return ZEL_E_INVALID_HANDLE;
  return entry.run(*handle, param);
}

ZEL_API ZelResult ZelDevInquire(ZelDevHandle handle, uint32_t code, uint32_t *value) {
  if (handle == nullptr) return ZEL_E_INVALID_HANDLE;
  zel::BusyGuard guard(*handle);
  if (!guard.entered()) return ZEL_E_BUSY;
  if (code >= zel::kInquireCodes || zel::kInquire.entries[code] == nullptr) {
    return ZEL_E_UNSUPPORTED;
  }
  // The null check follows the code check, so an unsupported code with a null value still returns
  // ZEL_E_UNSUPPORTED.
  if (value == nullptr) return ZEL_E_INVALID_HANDLE;
  uint32_t word = 0;
  const ZelResult result = zel::kInquire.entries[code](*handle, &word);
  // The query writes into a local word, so the caller's value changes only on ZEL_OK.
  if (result == ZEL_OK) *value = word;
  return result;
}

ZEL_API ZelResult ZelDevInit(ZelDevHandle handle, const DevInitSetting *settings) {
  if (handle == nullptr || settings == nullptr) return ZEL_E_INVALID_HANDLE;
  uint32_t gray = settings->grayBits;
  // Any failure of the gray command, including a transfer error, is reported as ZEL_E_GRAY. Each
  // ZelDevControl call enters the busy guard on its own.
  if (ZelDevControl(handle, ZEL_CTL_SET_GRAY, &gray) != ZEL_OK) return ZEL_E_GRAY;
  uint32_t frequency = settings->frequency;
  // The frequency range of 1 to 0x40000000 is checked only after gray has been written, so a
  // refused frequency leaves the new gray setting in place.
  if (frequency == 0 || frequency > 0x40000000u) return ZEL_E_TIMING;
  ZelResult result = ZelDevControl(handle, ZEL_CTL_SET_FREQUENCY, &frequency);
  if (result != ZEL_OK) return result;
  uint32_t triggerMode = settings->triggerMode;
  // The result of the trigger-mode command is returned as is, so a read-back mismatch comes back
  // as ZEL_E_VERIFY.
  result = ZelDevControl(handle, ZEL_CTL_SET_TRIGGER_MODE, &triggerMode);
  return result;
}

}  // extern "C"
