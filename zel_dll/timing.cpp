// Bit-plane timing and the trigger extension.
//
// The precision of each step is part of the board's contract: the plane
// times are single precision, the offsets added to them double precision,
// and every stored value is rounded to single precision before it is
// truncated into its register. Each operation below is its own statement so
// that no compiler may fuse or widen across them.
#include "timing.h"

#include <cmath>
#include <cstdio>

#include "device.h"
#include "transport.h"

namespace zel {
namespace {

constexpr uint32_t kMinPlaneExtraMicros = 13;
constexpr double kEdgeMicros = 0.64;
constexpr float kTicksPerMicroFloat = 48.0f;
constexpr double kTicksPerMicro = 48.0;
constexpr double kMinFastClearPlaneMicros = 13.64;
constexpr float kFastClearPlaneTicks = 654.72f;  // 13.64 us at 48 ticks per us
constexpr uint32_t kMaxGrayBits = 16;
constexpr uint32_t kMaxFrequency = 0x40000000u;
constexpr uint32_t kClockHz = 48000000u;
constexpr uint32_t kMarginBase = 1200u;

// Truncates toward zero to 64 bits and keeps the low 32, as the board's
// registers take them. Every value here is finite and below 2^63.
uint32_t toRegister(float value) {
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

// (plane - 0.64 + o) * 48 in double, stored as float.
float planeEdgeTicks(float plane, uint32_t offset) {
  double t = static_cast<double>(plane) - kEdgeMicros;
  t = t + static_cast<double>(offset);
  t = t * kTicksPerMicro;
  return static_cast<float>(t);
}

// ((blank part) + 0.64) * 48 in double, stored as float.
float blankTicks(uint32_t blankPart) {
  double t = static_cast<double>(blankPart) + kEdgeMicros;
  t = t * kTicksPerMicro;
  return static_cast<float>(t);
}

}  // namespace

uint32_t dmdOffsetMicros(uint32_t dmdType) {
  return dmdType == ZEL_DMD_095 ? 43u : 30u;
}

ZelResult computePlaneTiming(uint32_t grayBits, uint32_t activeTime, uint32_t blankTime,
                             uint32_t dmdType, PlaneTiming *out) {
  if (grayBits < 1 || grayBits > kMaxGrayBits) return ZEL_E_GRAY;
  const uint32_t g = grayBits;
  const uint32_t o = dmdOffsetMicros(dmdType);
  const uint32_t minPlane = o + kMinPlaneExtraMicros;

  const float k = static_cast<float>(std::ldexp(1.0, static_cast<int>(g)) - 1.0);
  const float inv = 1.0f / k;
  const float threshold = static_cast<float>(minPlane) * k;
  const float activeF = static_cast<float>(activeTime);

  TimingMode mode;
  if (activeF >= threshold && (blankTime == 0 || blankTime >= minPlane)) {
    mode = TimingMode::Normal;
  } else if (static_cast<double>(activeTime) >= kMinFastClearPlaneMicros * static_cast<double>(k) &&
             static_cast<double>(threshold) >= static_cast<double>(activeTime) &&
             static_cast<double>(blankTime) >= 3.0 * static_cast<double>(minPlane)) {
    mode = TimingMode::FastClear;
  } else {
    return ZEL_E_FAIL;
  }

  float td[kMaxGrayBits] = {};
  td[0] = activeF * inv;
  for (uint32_t i = 0; i + 1 < g; ++i) td[i + 1] = td[i] * 2.0f;

  float planes[kPlaneTimeCount] = {};
  float seq[kSequenceRegCount] = {};
  float &r111 = seq[0], &r112 = seq[1], &r113 = seq[2], &r114 = seq[3], &r115 = seq[4],
        &r116 = seq[5], &r117 = seq[6];

  if (mode == TimingMode::Normal) {
    if (blankTime != 0) {
      r113 = blankTicks(blankTime - o);
      r112 = planeEdgeTicks(td[0], o);
    } else {
      r111 = td[0] * kTicksPerMicroFloat;
    }
    for (uint32_t i = 0; i + 1 < g; ++i) planes[i] = td[i + 1] * kTicksPerMicroFloat;
  } else {
    r113 = blankTicks(blankTime - 3 * o - 26);
    r112 = planeEdgeTicks(td[0], o);
    r116 = planeEdgeTicks(td[1], o);
    r114 = planeEdgeTicks(td[2], o);
    r115 = kFastClearPlaneTicks;
    r117 = kFastClearPlaneTicks;
    for (uint32_t i = 2; i + 1 < g; ++i) planes[i] = td[i + 1] * kTicksPerMicroFloat;
  }

  out->mode = mode;
  for (uint32_t i = 0; i < kPlaneTimeCount; ++i) out->planeTicks[i] = toRegister(planes[i]);
  for (uint32_t i = 0; i < kSequenceRegCount; ++i) out->sequence[i] = toRegister(seq[i]);
  return ZEL_OK;
}

ZelResult frameMarginForFrequency(uint32_t frequency, uint32_t *margin) {
  if (frequency == 0 || frequency > kMaxFrequency) return ZEL_E_TIMING;
  // Unsigned: wraps when 48 MHz / f is below 1200, giving a margin of 0.
  const uint32_t p = kClockHz / frequency - kMarginBase;
  if (p == 0) return ZEL_E_TIMING;
  *margin = 3u / p;
  return ZEL_OK;
}

}  // namespace zel

namespace zel {
namespace {

constexpr char kTriggerExtBanner[] = "  \n\n\n\n Trigger extension setting :  \n \n ";

bool readReg(ZelUsbDevice *usb, uint32_t reg, uint32_t *value) {
  return ZelReadReg(usb, reg, value) == ZEL_RAW_OK;
}
bool writeReg(ZelUsbDevice *usb, uint32_t reg, uint32_t value) {
  return ZelWriteReg(usb, reg, &value) == ZEL_RAW_OK;
}

}  // namespace
}  // namespace zel

extern "C" {

ZEL_API ZelResult ZelDevNewFrequencySet(ZelDevHandle handle, uint32_t grayBits, uint32_t activeTime,
                                        uint32_t blankTime) {
  if (handle == nullptr) return ZEL_E_INVALID_HANDLE;
  zel::PlaneTiming timing;
  const ZelResult refused =
      zel::computePlaneTiming(grayBits, activeTime, blankTime, zel::currentDmdType(), &timing);
  if (refused != ZEL_OK) return refused;

  ZelUsbDevice *usb = handle->usbDevice.get();
  uint32_t control = 0;
  if (!zel::readReg(usb, ZEL_REG_CONTROL, &control)) return ZEL_E_TRANSFER;
  if (timing.mode == zel::TimingMode::FastClear) {
    control |= ZEL_CTRL_FAST_CLEAR;
  } else {
    control &= ~ZEL_CTRL_FAST_CLEAR;
  }
  if (!zel::writeReg(usb, ZEL_REG_CONTROL, control)) return ZEL_E_TRANSFER;

  // A timing register the board did not take leaves a display with wrong
  // plane times: stop at the first failed write and report it.
  for (uint32_t i = 0; i < zel::kPlaneTimeCount; ++i) {
    if (!zel::writeReg(usb, zel::kPlaneTimeRegTop - i, timing.planeTicks[i])) {
      return ZEL_E_TRANSFER;
    }
  }
  for (uint32_t i = 0; i < zel::kSequenceRegCount; ++i) {
    if (!zel::writeReg(usb, zel::kSequenceRegFirst + i, timing.sequence[i])) {
      return ZEL_E_TRANSFER;
    }
  }
  return ZEL_OK;
}

ZEL_API ZelResult ZelDevTriggerExtSet(ZelDevHandle handle, uint32_t delay, uint8_t enable,
                                      uint32_t pulseWidth, uint32_t count) {
  if (handle == nullptr) return ZEL_E_INVALID_HANDLE;  // before the banner: no output
  std::printf("%s", zel::kTriggerExtBanner);
  ZelUsbDevice *usb = handle->usbDevice.get();

  // The board is read before and after the update; only the writes and the
  // enable read count.
  const uint32_t regs[] = {ZEL_REG_TRIGGER_EXT_DELAY, ZEL_REG_TRIGGER_EXT_ENABLE,
                           ZEL_REG_TRIGGER_EXT_WIDTH, ZEL_REG_TRIGGER_EXT_COUNT};
  uint32_t word = 0;
  for (uint32_t reg : regs) zel::readReg(usb, reg, &word);

  if (!zel::writeReg(usb, ZEL_REG_TRIGGER_EXT_DELAY, delay)) return ZEL_E_TRANSFER;
  if (!zel::readReg(usb, ZEL_REG_TRIGGER_EXT_ENABLE, &word)) return ZEL_E_TRANSFER;
  if (enable == 1) {
    word |= 1u;
  } else {
    word &= ~1u;
  }
  if (!zel::writeReg(usb, ZEL_REG_TRIGGER_EXT_ENABLE, word)) return ZEL_E_TRANSFER;
  if (!zel::writeReg(usb, ZEL_REG_TRIGGER_EXT_WIDTH, pulseWidth)) return ZEL_E_TRANSFER;
  if (!zel::writeReg(usb, ZEL_REG_TRIGGER_EXT_COUNT, count)) return ZEL_E_TRANSFER;

  for (uint32_t reg : regs) {
    uint32_t check = 0;
    if (!zel::readReg(usb, reg, &check)) return ZEL_E_TRANSFER;
  }
  return ZEL_OK;
}

}  // extern "C"
