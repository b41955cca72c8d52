// The board memory's size from the first bytes of its module's serial
// presence detect (SPD), by the rule of the memory the DMD type's board
// carries: JEDEC DDR2 for the 1024 x 768 ".7" DMD, DDR3 for the
// 1920 x 1080 ".95" one. The bytes come from the board, so every value is
// handled without overflow.
#pragma once

#include <cstdint>

inline constexpr int kSpdSizeBytes = 18;  // bytes 0 to 17 are read

// Size in GB; 0 for a DMD type without a rule, for a DDR2 module whose data
// width or bank count reads 0, and for a DDR3 module below 1 GB.
float spdSizeGb(int knownDmdType, const std::uint8_t spd[kSpdSizeBytes]);

// Megabytes as reported: size x 1024, truncated (saturating).
int spdSizeMb(float sizeGb);

// Bytes that bound every frame load: size x 2^30, truncated; a module of
// 4 GB or more keeps the largest 16-byte multiple a 32-bit byte address
// holds instead of wrapping to 0.
std::uint32_t spdRamBytes(float sizeGb);
