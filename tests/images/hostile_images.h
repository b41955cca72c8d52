// Image files whose headers claim far more than their bytes hold, made on the
// spot for the tests and the image readers' benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

using Bytes = std::vector<std::uint8_t>;

// An EXR magic and version with nothing after it (8 bytes).
Bytes exrStub();
// "P5#\n4 4 255\n" padded to 128 bytes, then a DICOM body (deflated explicit
// little endian) of a side x side 8-bit picture.
Bytes pgmWithDicom(unsigned side = 30000);
// "P4\n#\r8200 8200\n4 4\n" and zero bytes up to `size`: a comment that ends
// at the CR for one reader and at the LF for another.
Bytes pbmCrComment(std::size_t size);
// A progressive (or baseline) JPEG of 8 x 8 pixels whose frame header claims
// width x height; `components` 1 (gray), 3 (YCbCr) or 4 (CMYK).
Bytes jpegClaim(int width, int height, int components, bool progressive);
// A progressive gray JPEG of width x height with the header of its last
// scan repeated, without data, until the file has `scans` starts of scan.
Bytes jpegManyScans(int width, int height, int scans);
// An 8-bit run-length BMP of `size` bytes (58 + 4 a palette entry) claiming width x
// height (negative: top-down), gray palette, only an end-of-bitmap code.
Bytes bmpRle8Claim(std::int32_t width, std::int32_t height, std::size_t size = 62);

// `head`, then `count` bytes `fill`, deflated as they are made (a zlib
// stream, or with `raw` bare deflate), at the best compression.
Bytes deflated(const Bytes &head, std::uint64_t count, std::uint8_t fill = 0, bool raw = false);

void write(const std::string &name, const Bytes &bytes);

}  // namespace hostile
