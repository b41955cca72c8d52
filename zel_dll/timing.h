// Bit-plane timing: the pure computation behind ZelDevNewFrequencySet and the
// frame margin of the frequency command, kept apart from the register writes
// so that each can be checked value by value.
#ifndef ZEL_DLL_TIMING_H
#define ZEL_DLL_TIMING_H

#include <cstdint>

#include "zel_dll.h"

namespace zel {

constexpr uint32_t kPlaneTimeCount = 15;     // registers 110 down to 96
constexpr uint32_t kSequenceRegFirst = 111;  // registers 111 to 117
constexpr uint32_t kSequenceRegCount = 7;
constexpr uint32_t kPlaneTimeRegTop = 110;

enum class TimingMode { Normal, FastClear };

struct PlaneTiming {
  TimingMode mode = TimingMode::Normal;
  // Entry i goes to register 110 - i.
  uint32_t planeTicks[kPlaneTimeCount] = {};
  // Entry i goes to register 111 + i.
  uint32_t sequence[kSequenceRegCount] = {};
};

// DMD offset in microseconds for the process-wide DMD type.
uint32_t dmdOffsetMicros(uint32_t dmdType);

// Computes the plane times and the timing mode. ZEL_E_GRAY for gray bits
// outside 1..16, ZEL_E_FAIL when the times fit neither mode; out is written
// only on ZEL_OK.
ZelResult computePlaneTiming(uint32_t grayBits, uint32_t activeTime, uint32_t blankTime,
                             uint32_t dmdType, PlaneTiming *out);

// Frame margin written by the frequency command. ZEL_E_TIMING for a frequency
// outside 1..0x40000000 and for those where the margin has no value (its
// divisor is 0).
ZelResult frameMarginForFrequency(uint32_t frequency, uint32_t *margin);

}  // namespace zel

#endif  // ZEL_DLL_TIMING_H
