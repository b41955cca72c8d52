// What the program's image decoder (decoder/trelvane_image_decoder.cpp)
// answers for one file. The request is the file's own name (UTF-8, without
// its folder): Qt picks a handler by its suffix before the content, and the
// decoder reads the file through its descriptor. The result region holds
// the picture's rows (height x bytesPerLine), then the colour table (one
// QRgb an entry), the colour space's ICC profile, and the text: for each
// entry the key's and the value's UTF-8 bytes, each after its length (a
// 32-bit count).
#pragma once

#include <cstdint>

namespace user_image {

// How the picture's colour space is carried: not at all (none), by Qt's
// names for it (a space Qt made from names, as a PNG's sRGB or gAMA chunk
// gives), or by its ICC profile (one the file held).
enum class ColourSpace : std::int32_t { None = 0, Named = 1, Icc = 2 };

struct DecodeReply {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t format = 0;  // QImage::Format
  std::int32_t bytesPerLine = 0;
  // 0: Qt's default (the caller's screen's), not set by the handler.
  std::int32_t dotsPerMeterX = 0;
  std::int32_t dotsPerMeterY = 0;
  std::int32_t offsetX = 0;
  std::int32_t offsetY = 0;
  double devicePixelRatio = 1;
  std::uint32_t colourCount = 0;
  std::uint32_t iccBytes = 0;
  std::uint32_t textBytes = 0;
  ColourSpace colourSpace = ColourSpace::None;
  std::int32_t primaries = 0;  // QColorSpace::Primaries
  std::int32_t transfer = 0;   // QColorSpace::TransferFunction
  float gamma = 0;
  std::int32_t reserved = 0;
  // The handler's name, as QImageReader::format() gives it (NUL-padded).
  char handler[32] = {};
};

}  // namespace user_image
