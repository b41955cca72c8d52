// Large pictures in BMP, PxM and WebP, made on the spot for the limit tests
// and the image readers' benchmark.
#pragma once

#include <cstdint>
#include <string>

#include "hostile_images.h"

namespace hostile {

// A 4-bit run-length BMP claiming width x height, gray palette, only
// end-of-line codes (two bytes a row) and the end of the bitmap.
Bytes bmpRle4Claim(std::int32_t width, std::int32_t height);
// An uncompressed BMP of width x height (negative: top-down) and `bpp` 1, 4,
// 8, 24 or 32 bits, every pixel zero; a gray palette (a colour one with
// `colourPalette`). `os2`: the 12-byte OS/2 header.
Bytes bmpPlain(std::int32_t width, std::int32_t height, int bpp, bool os2 = false,
               bool colourPalette = false);
// A PxM of width x height: "P1".."P6" (`code`), every sample `sample`, ASCII
// samples without separators for P1 and as "NNN " for P2 and P3.
Bytes pxm(char code, std::uint32_t width, std::uint32_t height, unsigned maxval = 255);
// A WebP of width x height (lossless or lossy), one colour with a few marks.
Bytes webp(int width, int height, bool lossless, bool colour = false);

}  // namespace hostile
