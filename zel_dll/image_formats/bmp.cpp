// BMP, by OpenCV's own header rules.
#include <opencv2/core.hpp>

#include "byte_stream.h"
#include "formats.h"

namespace zel::images::formats {

// Step                   bounded by
// header, palette        the file's bytes (a palette must be there)
// picture                the budget (file + picture + use) and the pixel limit
// RLE4 / RLE8 runs       the picture: every code fills pixels of it, an end of
//                        line or of the bitmap the rest (one pass)
// rows (1 to 32 bits)    the picture, one row buffer
//
// OpenCV's BMP header rules: a header of 36 bytes or more with a signed
// width and height (a negative height is a top-down picture), or the OS/2
// header of 12 bytes; the depths and compressions it decodes; the palette
// that must be there; gray when every palette entry is gray.
std::optional<ImageHeader> bmpHeader(const std::uint8_t *data, std::size_t size) {
  constexpr int kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3;
  Stream in(data, size);
  in.skip(10);
  in.dword();  // pixel offset
  const auto headerSize = static_cast<std::int32_t>(in.dword());
  if (!in.ok() || headerSize <= 0) return std::nullopt;
  std::int64_t width = 0, height = 0;
  int channels = 1;
  if (headerSize >= 36) {
    width = static_cast<std::int32_t>(in.dword());
    height = static_cast<std::int32_t>(in.dword());
    const std::uint32_t bpp = in.dword() >> 16;
    const auto rle = static_cast<std::int32_t>(in.dword());
    if (!in.ok() || rle < kRgb || rle > kBitfields) return std::nullopt;
    in.skip(12);
    const auto colours = static_cast<std::int32_t>(in.dword());
    in.skip(headerSize - 36);
    const bool known =
        ((bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32) && rle == kRgb) ||
        ((bpp == 16 || bpp == 32) && (rle == kRgb || rle == kBitfields)) ||
        (bpp == 4 && rle == kRle4) || (bpp == 8 && rle == kRle8);
    if (!in.ok() || width <= 0 || height == 0 || !known) return std::nullopt;
    channels = bpp == 32 && rle != kRgb ? 4 : 3;
    if (bpp <= 8) {
      if (colours < 0 || colours > 256) return std::nullopt;
      const std::size_t entries = colours == 0 ? std::size_t(1) << bpp : colours;
      const std::uint8_t *palette = in.bytes(entries * 4);
      if (palette == nullptr) return std::nullopt;
      // Entries past those in the file are zero, that is gray.
      bool colour = false;
      for (std::size_t i = 0; i < std::min(entries, std::size_t(1) << bpp); ++i) {
        const std::uint8_t *e = palette + 4 * i;
        colour = colour || e[0] != e[1] || e[0] != e[2];
      }
      if (!colour) channels = 1;
    } else if (bpp == 16 && rle == kBitfields) {
      const std::uint32_t red = in.dword(), green = in.dword(), blue = in.dword();
      if (!in.ok() || blue != 0x1F || red != (green == 0x3E0 ? 0x7C00u : 0xF800u) ||
          (green != 0x3E0 && green != 0x7E0)) {
        return std::nullopt;
      }
    }
  } else if (headerSize == 12) {
    width = in.word();
    height = in.word();
    const std::uint32_t bpp = in.dword() >> 16;
    if (!in.ok() || width <= 0 || height == 0 ||
        !(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32)) {
      return std::nullopt;
    }
    if (bpp <= 8 && in.bytes((std::size_t(1) << bpp) * 3) == nullptr) return std::nullopt;
    channels = 3;  // an upper bound
  } else {
    return std::nullopt;
  }
  if (height < 0) height = -height;
  ImageHeader h;
  h.format = ImageFormat::Bmp;
  h.width = static_cast<std::uint32_t>(std::min<std::int64_t>(width, UINT32_MAX));
  h.height = static_cast<std::uint32_t>(std::min<std::int64_t>(height, UINT32_MAX));
  h.depth = CV_8U;
  h.channels = channels;
  h.workBytes = 8 * std::uint64_t(h.width) + 4096;  // row buffers
  return h;
}

}  // namespace zel::images::formats
