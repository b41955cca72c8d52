// TIFF files for the tests and the image readers' benchmark: ordinary pictures
// in every layout libtiff writes, and directories whose tags, strips or
// tiles cost the decoder far more than the picture.
#pragma once

#include <cstdint>
#include <vector>

namespace hostile {

using Bytes = std::vector<std::uint8_t>;

// What the pixels hold: zero (the smallest compressed file), a ramp whose
// rows all differ, or a one-pixel checkerboard (the most runs a row can have).
enum class TiffFill { Zero, Ramp, Checker };

struct TiffPicture {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  int bits = 8;                    // 1, 8 or 16 a sample
  int samples = 1;                 // 1 gray, 3 RGB
  int compression = 1;             // a COMPRESSION_* of libtiff
  std::uint32_t rowsPerStrip = 0;  // 0: libtiff's choice
  std::uint32_t tileWidth = 0;     // with tileHeight, tiled instead of in strips
  std::uint32_t tileHeight = 0;
  int orientation = 0;  // 0: no tag
  bool separatePlanes = false;
  bool bigEndian = false;
  bool bigTiff = false;
  int predictor = 0;     // 0: no tag
  int photometric = -1;  // a PHOTOMETRIC_*; -1: gray or RGB by the samples
  TiffFill fill = TiffFill::Ramp;
};

// The picture as libtiff writes it.
Bytes tiffPicture(const TiffPicture &picture);

// The sample at (x, y) of `fill` for `bits` a sample, as tiffPicture stores it
// (gray, or all three channels alike).
std::uint32_t tiffSample(TiffFill fill, int bits, std::uint32_t x, std::uint32_t y);

// An 8 x 8 gray picture with `tags` private tags, each claiming `blobBytes`
// bytes of one shared blob of that size.
Bytes tiffSharedBlobTags(unsigned tags, std::uint32_t blobBytes);

// An 8 x 8 gray picture one of whose tags (`tag`, of type `type`) claims
// `count` values starting at the pixels (the tag added if the picture has
// none): as many as the file holds, or more.
Bytes tiffHugeCount(std::uint16_t tag, std::uint16_t type, std::uint32_t count);

// A width x height gray picture in 1-row strips, each strip's offset and
// byte count pointing at one shared row of zeros: `width` bytes of pixels
// for any number of strips.
Bytes tiffSharedRowStrips(std::uint32_t width, std::uint32_t height);

// A width x height gray picture in tiles of `tile` x `tile`, every tile
// pointing at one shared deflated tile of zeros.
Bytes tiffSharedTiles(std::uint32_t width, std::uint32_t height, std::uint32_t tile);

// A 62-byte classic TIFF of four entries whose ImageLength has type LONG8
// (16, which only BigTIFF knows) with its value at `valueOffset`: far past
// the end, or within the file's last bytes.
Bytes tiffLong8Length(std::uint32_t valueOffset);

// A width x height gray picture in 1-row strips (`compression` LZW or
// deflate, FillOrder 2), every strip's offset pointing at one shared blob
// of `blobBytes`: the first row's coded data, then filler. The decoder reads
// and bit-reverses the whole blob for every strip.
Bytes tiffOverlappingStrips(std::uint32_t width, std::uint32_t height, int compression,
                            std::uint32_t blobBytes);

}  // namespace hostile
