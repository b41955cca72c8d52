// One DMD type byte, then the SPD bytes the adapter reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "spd_size.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1 + kSpdSizeBytes) return 0;
  const float gb = spdSizeGb(data[0] % 4, data + 1);
  const int mb = spdSizeMb(gb);
  const std::uint32_t bytes = spdRamBytes(gb);
  // The bound of every load stays inside 32-bit addresses and never wraps to 0.
  if (bytes > 0xFFFFFFF0u) abort();
  if (gb >= 4 && bytes != 0xFFFFFFF0u) abort();
  if (gb >= 1 && bytes < (1u << 30)) abort();
  if (mb < 0) abort();
  return 0;
}
