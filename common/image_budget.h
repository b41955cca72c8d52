// The one budget rule of both image gates, the library's (OpenCV) and the
// program's (Qt): the bytes a decode and its use will allocate, from the
// picture's size and the decoder's own sample layout, the file's bytes held
// meanwhile, the decoder's work buffers and what the caller makes of the
// picture (a turned copy, a conversion, a pixmap or mirrored copy, the
// picture scaled to the DMD). Each gate says what its decoder and its callers
// allocate; the rule and the limits are the same for both.
#pragma once

#include <cstdint>
#include <optional>

namespace image_budget {

// Most memory one read and its use may take. An 8192 x 8192 gray picture of
// one byte a pixel fits, with its file.
constexpr std::uint64_t kMaxBytes = 128ull << 20;

// Largest picture any gate decodes: far above a mask (1920 x 1080 is about
// 2 megapixels).
constexpr std::uint64_t kMaxPixels = 8192ull * 8192;

// Largest PBM, PGM or PPM in ASCII (P1, P2, P3): their decoders work per
// byte of text, whatever the picture (comments and whitespace between the
// numbers are skipped a byte at a time). A 1920 x 1080 mask in ASCII takes
// 2 to 16 MB.
constexpr std::uint64_t kMaxAsciiPxmBytes = 32ull << 20;

// A side past OpenCV's own limit, which it enforces by throwing.
constexpr std::uint64_t kMaxSide = 1u << 20;

struct Demand {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  // Bits a pixel of every picture-sized buffer alive at the peak: the decoded
  // picture, a turned copy, a conversion of it, a pixmap or mirrored copy.
  std::uint64_t pictureBits = 0;
  // The file's bytes, held while it decodes.
  std::uint64_t fileBytes = 0;
  // The decoder's buffers beyond the picture (rows, coefficients, strips),
  // and the caller's of a size of their own (the picture scaled to the DMD).
  std::uint64_t otherBytes = 0;
};

// The bytes of `d`; nullopt when the picture is empty or past the pixel or
// side limit (`maxPixels`: a format's own limit, at most kMaxPixels).
inline std::optional<std::uint64_t> bytes(const Demand &d, std::uint64_t maxPixels = kMaxPixels) {
  const std::uint64_t pixels = d.width * d.height;  // both at most 2^20: no overflow
  if (d.width == 0 || d.height == 0 || d.width > kMaxSide || d.height > kMaxSide ||
      pixels > maxPixels || pixels > kMaxPixels || d.pictureBits > 1024 ||
      d.fileBytes > kMaxBytes || d.otherBytes > kMaxBytes) {
    return std::nullopt;
  }
  return d.fileBytes + d.otherBytes + (pixels * d.pictureBits + 7) / 8;
}

// Whether `d` fits the budget.
inline bool admits(const Demand &d, std::uint64_t maxPixels = kMaxPixels) {
  const std::optional<std::uint64_t> b = bytes(d, maxPixels);
  return b && *b <= kMaxBytes;
}

}  // namespace image_budget
