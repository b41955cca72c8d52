// What the adapter's source files share of its reports.
#pragma once

#include <cstdint>

#include "zel_adapter.h"

namespace zel_adapter {

// The refusal of an operation that needs an open board.
inline constexpr char kOpenFirst[] = "\n\n\n Please open the device first . \n";

// The same text on standard output and in the log.
void report(const char *text);
void report(const char *out, const char *log);

inline float mib(double bytes) {
  return static_cast<float>(bytes / 1048576.0);
}

// The name of an input trigger, null for a value that has none.
const char *inputTriggerName(int input);

}  // namespace zel_adapter
