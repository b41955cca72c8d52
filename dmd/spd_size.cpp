#include "spd_size.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zel_dll.h"

namespace {

constexpr std::uint32_t kLargestRam = 0xFFFFFFF0u;

template <typename T>
T truncateTo(double v) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

int log2Floor(std::uint8_t v) {
  return static_cast<int>(std::log(double(v)) / std::log(2.0));
}

}  // namespace

float spdSizeGb(int knownDmdType, const std::uint8_t spd[kSpdSizeBytes]) {
  if (knownDmdType == ZEL_DMD_07) {
    // Row and column address bits, data width, banks per device.
    if (spd[6] == 0 || spd[17] == 0) return 0;
    int e = spd[3] + spd[4] + log2Floor(spd[6]) + log2Floor(spd[17]) - 30;
    e = std::min(e, 120);  // beyond any module; keeps the float finite
    return static_cast<float>(std::pow(2.0, e)) / 8;
  }
  if (knownDmdType == ZEL_DMD_095) {
    // Chip density, bus width, device width, ranks; 64 bits wide so that no
    // byte values overflow.
    std::int64_t mb =
        ((std::int64_t{256} << (spd[4] & 15)) >> 3) * (std::int64_t{8} << (spd[8] & 7));
    mb /= std::int64_t{4} << (spd[7] & 7);
    mb *= ((spd[7] >> 3) & 7) + 1;
    return static_cast<float>(mb / 1024);
  }
  return 0;
}

int spdSizeMb(float sizeGb) {
  return truncateTo<int>(double(sizeGb) * 1024);
}

std::uint32_t spdRamBytes(float sizeGb) {
  const double bytes = double(sizeGb) * 1073741824.0;
  return bytes > kLargestRam ? kLargestRam : truncateTo<std::uint32_t>(bytes);
}
