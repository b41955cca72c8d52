#include "mode2_fields.h"

#include <cstdint>

namespace mode2 {

int readInt(const QString &text) {
  return text.toInt();
}

std::optional<int> parseInt(const QString &text) {
  bool ok = false;
  const int v = text.toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return v;
}

QString fieldText(int value) {
  return QString("%1").arg(value);
}

// Unsigned arithmetic wraps by definition; the conversion back is modular.
int wrapAdd(int a, int b) {
  return int(uint32_t(a) + uint32_t(b));
}
int wrapSub(int a, int b) {
  return int(uint32_t(a) - uint32_t(b));
}

std::optional<int> cycleTime(int totalTime, int cycles) {
  if (cycles <= 0) return std::nullopt;
  return totalTime / cycles;
}

int halfCycle(int cycleTime) {
  return cycleTime / 2;
}

int partnerTime(int cycleTime, int maskTime) {
  return wrapSub(cycleTime, maskTime);
}

std::optional<int> sequenceCount(int fromMask1, int toMask1, int step) {
  if (step <= 0) return std::nullopt;
  int d = wrapSub(fromMask1, toMask1);
  if (d < 0) d = wrapSub(0, d);  // |INT_MIN| stays INT_MIN, as a wrapping abs does
  return wrapAdd(d / step, 1);
}

}  // namespace mode2
