/*
 * Builds PNG files chunk by chunk. pngChunk frames data with a big-endian length, the type and a
 * CRC-32. pngGray and pngNoise join the signature, IHDR, any extra chunks, one IDAT and IEND.
 * pngImageData and pngWithImageData find the first IDAT by walking chunk lengths, then read or
 * replace it. pngManyTexts deflates one text and reframes its body under numbered keywords.
 */
#include "hostile_png.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "hostile_images.h"

namespace hostile {

namespace {

void be32(Bytes &b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(v >> shift & 0xFF);
}

}  // namespace

Bytes pngChunk(const char *type, const Bytes &data) {
  Bytes b;
  be32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  // The CRC covers the type and the data, skipping the four length bytes.
  const uLong crc = crc32(0, b.data() + 4, static_cast<uInt>(b.size() - 4));
  be32(b, static_cast<std::uint32_t>(crc));
  return b;
}

Bytes repeated(const Bytes &chunk, std::size_t count) {
  Bytes b;
  b.reserve(chunk.size() * count);
  for (std::size_t i = 0; i < count; ++i) b.insert(b.end(), chunk.begin(), chunk.end());
  return b;
}

Bytes pngText(const char *type, std::size_t size, const std::string &keyword) {
  Bytes b(keyword.begin(), keyword.end());
  b.push_back(0);
  if (std::strcmp(type, "tEXt") == 0) {
    b.resize(b.size() + size, 'x');
    return pngChunk(type, b);
  }
  // For iTXt these are the compression flag and method, then an empty language tag and an empty
  // translated keyword, each ended by its NUL.
  if (std::strcmp(type, "iTXt") == 0) b.insert(b.end(), {1, 0, 0, 0});  // deflated, no language
  if (std::strcmp(type, "zTXt") == 0) b.push_back(0);                   // deflate
  // Every type except tEXt gets its text as a zlib stream of `size` bytes.
  const Bytes text = deflated({}, size, 'x');
  b.insert(b.end(), text.begin(), text.end());
  return pngChunk(type, b);
}

Bytes pngGray(std::uint32_t width, std::uint32_t height, const Bytes &before, const Bytes &after,
              std::uint64_t extra) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  // Depth 8, colour type 0 (gray), default compression and filter, no interlace.
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  const Bytes head = pngChunk("IHDR", ihdr);
  b.insert(b.end(), head.begin(), head.end());
  b.insert(b.end(), before.begin(), before.end());
  Bytes rows;
  for (std::uint32_t y = 0; y < height; ++y) {
    rows.push_back(0);  // filter: none
    for (std::uint32_t x = 0; x < width; ++x) rows.push_back((x * 16 + y) & 0xFF);
  }
  // The extra zeros inflate past the last row: the stream holds height x (width + 1) bytes plus
  // `extra`.
  const Bytes idat = pngChunk("IDAT", deflated(rows, extra));
  b.insert(b.end(), idat.begin(), idat.end());
  b.insert(b.end(), after.begin(), after.end());
  const Bytes end = pngChunk("IEND", {});
  b.insert(b.end(), end.begin(), end.end());
  return b;
}

Bytes pngNoise(std::uint32_t width, std::uint32_t height, unsigned depth, unsigned colour,
               bool interlaced) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr.insert(ihdr.end(),
              {std::uint8_t(depth), std::uint8_t(colour), 0, 0, std::uint8_t(interlaced ? 1 : 0)});
  const Bytes head = pngChunk("IHDR", ihdr);
  b.insert(b.end(), head.begin(), head.end());
  if (colour == 3) {
    Bytes palette;
    for (unsigned i = 0; i < 1u << depth; ++i) {
      palette.insert(palette.end(),
                     {std::uint8_t(i * 37), std::uint8_t(255 - i), std::uint8_t(i * 91)});
    }
    const Bytes plte = pngChunk("PLTE", palette);
    b.insert(b.end(), plte.begin(), plte.end());
  }
  // RGB has 3 channels, gray with alpha 2 and RGBA 4; gray and palette have 1.
  const unsigned channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  static const unsigned x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
  static const unsigned y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
  Bytes rows;
  std::uint32_t state = 12345;
  // Non-interlaced files take a single pass, index 6, with width and height unchanged.
  for (int p = interlaced ? 0 : 6; p < 7; ++p) {
    // Pass sizes round up from the pass origin: width 5 in pass 1 (origin 4, step 8) gives (5 - 4
    // + 7) / 8 = 1 column.
    const std::uint32_t w =
        interlaced ? (width > x0[p] ? (width - x0[p] + dx[p] - 1) / dx[p] : 0) : width;
    const std::uint32_t h =
        interlaced ? (height > y0[p] ? (height - y0[p] + dy[p] - 1) / dy[p] : 0) : height;
    // A pass with no columns writes no rows and no filter bytes, even when it has rows.
    if (w == 0) continue;
    // Packed bits round up to whole bytes: 3 RGB pixels at 16 bits make 144 bits, or 18 bytes.
    const std::size_t rowBytes = (std::size_t(w) * channels * depth + 7) / 8;
    for (std::uint32_t y = 0; y < h; ++y) {
      rows.push_back(0);  // filter: none
      for (std::size_t x = 0; x < rowBytes; ++x) {
        state = state * 1103515245u + 12345u;
        rows.push_back(std::uint8_t(state >> 23));
      }
    }
  }
  Bytes z(compressBound(uLong(rows.size())));
  uLongf zSize = uLongf(z.size());
  if (compress2(z.data(), &zSize, rows.data(), uLong(rows.size()), 1) != Z_OK) {
    throw std::runtime_error("compress2");
  }
  z.resize(zSize);
  for (const Bytes &c : {pngChunk("IDAT", z), pngChunk("IEND", {})})
    b.insert(b.end(), c.begin(), c.end());
  return b;
}

namespace {

// Where the first IDAT of `png` starts, and its length.
std::pair<std::size_t, std::size_t> firstImageData(const Bytes &png) {
  // Starts past the 8-byte signature; each chunk spans its data plus 12 bytes of length, type and
  // CRC. Throws when no IDAT is found.
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::size_t length = std::size_t(png[pos]) << 24 | std::size_t(png[pos + 1]) << 16 |
                               std::size_t(png[pos + 2]) << 8 | png[pos + 3];
    if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0) return {pos, length};
    pos += 12 + length;
  }
  throw std::runtime_error("no IDAT");
}

}  // namespace

Bytes pngImageData(const Bytes &png) {
  const auto [pos, length] = firstImageData(png);
  return Bytes(png.begin() + std::ptrdiff_t(pos + 8),
               png.begin() + std::ptrdiff_t(pos + 8 + length));
}

Bytes pngWithImageData(const Bytes &png, const Bytes &data) {
  const auto [pos, length] = firstImageData(png);
  Bytes b(png.begin(), png.begin() + std::ptrdiff_t(pos));
  const Bytes idat = pngChunk("IDAT", data);
  b.insert(b.end(), idat.begin(), idat.end());
  // Skips the old chunk's 12 + length bytes; any later chunks, later IDATs included, stay.
  b.insert(b.end(), png.begin() + std::ptrdiff_t(pos + 12 + length), png.end());
  return b;
}

Bytes pngManyTexts(const char *type, std::size_t count, std::size_t size, bool afterImageData) {
  // One deflate, then the chunk under each keyword.
  const Bytes one = pngText(type, size, "Comment 0000");
  Bytes texts;
  for (std::size_t i = 0; i < count; ++i) {
    // The body without its length, type and CRC; the keyword's four digits start at byte 8.
    Bytes body(one.begin() + 8, one.end() - 4);
    // The digits come from i modulo 10000: i = 7 gives "10007", then "0007", and keywords repeat
    // from i = 10000.
    const std::string number = std::to_string(10000 + i % 10000).substr(1);
    std::copy(number.begin(), number.end(), body.begin() + 8);  // "Comment NNNN"
    // Framed anew so each copy carries its own CRC.
    const Bytes chunk = pngChunk(type, body);
    texts.insert(texts.end(), chunk.begin(), chunk.end());
  }
  return afterImageData ? pngGray(16, 16, {}, texts) : pngGray(16, 16, texts);
}

Bytes exifOrientation(unsigned orientation, std::size_t size) {
  // Header, one IFD entry (orientation, SHORT, 1), no next IFD, padding.
  Bytes b = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1};
  b.push_back(0);
  b.push_back(static_cast<std::uint8_t>(orientation));
  // Pads the value field, then adds a zero next-directory offset, for 26 bytes in all; a smaller
  // `size` leaves them whole.
  b.insert(b.end(), {0, 0, 0, 0, 0, 0});
  if (b.size() < size) b.resize(size, 0);
  return b;
}

Bytes pngEmptyImageDataFlood(std::size_t count) {
  // Each empty IDAT is 12 bytes, and its CRC covers only its type.
  return pngGray(1, 1, {}, repeated(pngChunk("IDAT", {}), count));
}

}  // namespace hostile
