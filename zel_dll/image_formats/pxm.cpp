// PBM, PGM and PPM, by OpenCV's own header rules.
#include <opencv2/core.hpp>

#include "byte_stream.h"
#include "formats.h"

namespace zel::images::formats {

namespace {

// One number of a PxM header by OpenCV's rules: whitespace and comments
// before it, a comment running to the next CR or LF; the character after
// the digits is consumed and must be there.
std::optional<std::int64_t> pxmNumber(Stream &in) {
  int c = in.byte();
  while (in.ok() && !isDigit(c)) {
    if (c == '#') {
      do {
        c = in.byte();
      } while (in.ok() && c != '\n' && c != '\r');
      c = in.byte();
    } else if (isSpace(c)) {
      while (in.ok() && isSpace(c)) c = in.byte();
    } else {
      return std::nullopt;
    }
  }
  std::int64_t value = 0;
  while (in.ok() && isDigit(c)) {
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return std::nullopt;
    c = in.byte();
  }
  if (!in.ok()) return std::nullopt;
  return value;
}

}  // namespace

// Step                   bounded by
// header numbers         the file's bytes (a number past INT32_MAX refused)
// picture                the budget (file + picture + use) and the pixel limit
// ASCII samples          image_budget::kMaxAsciiPxmBytes of text
// binary samples         the picture (one pass)
std::optional<ImageHeader> pxmHeader(const std::uint8_t *data, std::size_t size) {
  Stream in(data, size);
  in.byte();  // 'P'
  const int code = in.byte();
  int channels = 1;
  if (code == '3' || code == '6') channels = 3;
  const std::optional<std::int64_t> width = pxmNumber(in);
  const std::optional<std::int64_t> height = width ? pxmNumber(in) : std::nullopt;
  if (!height) return std::nullopt;
  std::int64_t maxval = 1;
  if (code != '1' && code != '4') {
    const std::optional<std::int64_t> m = pxmNumber(in);
    if (!m) return std::nullopt;
    maxval = *m;
  }
  if (*width <= 0 || *height <= 0 || maxval <= 0 || maxval > 65535) return std::nullopt;
  ImageHeader h;
  h.format = ImageFormat::Pxm;
  h.width = static_cast<std::uint32_t>(*width);
  h.height = static_cast<std::uint32_t>(*height);
  h.depth = maxval > 255 ? CV_16U : CV_8U;
  h.channels = channels;
  h.workBytes = 8 * std::uint64_t(h.width) + 4096;
  if (code >= '1' && code <= '3') h.maxFileBytes = image_budget::kMaxAsciiPxmBytes;
  return h;
}

}  // namespace zel::images::formats
