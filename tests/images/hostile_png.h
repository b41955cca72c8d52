// PNG files whose chunks cost their decoders far more than their pixels:
// text chunks by the hundred, each inflating to megabytes, image data that
// inflates past its last row, chunk lists that are malformed. Made on the
// spot for the tests, the image readers' benchmark and the fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

using Bytes = std::vector<std::uint8_t>;

// One chunk: length, type, data, CRC.
Bytes pngChunk(const char *type, const Bytes &data);

// The same chunk `count` times.
Bytes repeated(const Bytes &chunk, std::size_t count);

// A text chunk (tEXt, zTXt or iTXt) of `size` text bytes ("xxx...") under
// `keyword`; zTXt and iTXt hold them deflated.
Bytes pngText(const char *type, std::size_t size, const std::string &keyword = "Comment");

// An 8-bit gray PNG of width x height (value x * 16 + y) with `before`
// between IHDR and IDAT and `after` between IDAT and IEND (whole chunks).
// `extra` zero bytes follow the rows in the image data's zlib stream.
Bytes pngGray(std::uint32_t width, std::uint32_t height, const Bytes &before = {},
              const Bytes &after = {}, std::uint64_t extra = 0);

// A photo-like PNG of width x height: noise, which does not compress, so
// that its image data is long (as a photograph's is). `colour` and `depth`
// as in IHDR (a palette of 2^depth entries for colour type 3), Adam7 when
// `interlaced`; one IDAT, deflated at level 1.
Bytes pngNoise(std::uint32_t width, std::uint32_t height, unsigned depth, unsigned colour,
               bool interlaced);

// The contents of the first IDAT of `png`, and `png` with that IDAT holding
// `data` instead (its CRC made anew).
Bytes pngImageData(const Bytes &png);
Bytes pngWithImageData(const Bytes &png, const Bytes &data);

// `count` zTXt (or iTXt) chunks, each inflating to `size` bytes under a
// keyword of its own (Qt keeps every one), before IDAT or after it, in a
// 16 x 16 gray PNG: 129 of 7.9 MB make 994 KB.
Bytes pngManyTexts(const char *type, std::size_t count, std::size_t size, bool afterImageData);

// An EXIF (big-endian TIFF) of `size` bytes (at least 26) recording
// `orientation`.
Bytes exifOrientation(unsigned orientation, std::size_t size = 26);

// A 1 x 1 gray PNG whose image data is followed by `count` empty IDAT
// chunks (12 bytes each) before IEND.
Bytes pngEmptyImageDataFlood(std::size_t count);

}  // namespace hostile
