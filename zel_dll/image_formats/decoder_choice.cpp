// Which decoder OpenCV chooses for a file's bytes.
#include <webp/decode.h>

#include <algorithm>
#include <cstring>

#include "byte_stream.h"
#include "formats.h"

namespace zel::images::formats {

namespace {

// OpenCV compares every decoder's signature, in the order it registered them,
// with the file's first bytes, padded with spaces when the file is shorter
// than the longest signature (DICOM's, 132 bytes). The first match decodes.
constexpr std::size_t kSignatureBytes = 160;

}  // namespace

Decoder chooseDecoder(const std::uint8_t *data, std::size_t size) {
  std::uint8_t s[kSignatureBytes];
  std::memset(s, ' ', sizeof s);
  std::memcpy(s, data, std::min(size, sizeof s));
  const auto starts = [&](const char *magic, std::size_t n) {
    return std::memcmp(s, magic, n) == 0;
  };
  if (starts("BM", 2)) return Decoder::Bmp;
  if (starts("#?RGBE", 6) || starts("#?RADIANCE", 10)) return Decoder::Hdr;
  if (starts("\xFF\xD8\xFF", 3)) return Decoder::Jpeg;
  {
    // OpenCV's WebP check is libwebp's own reading of the first 32 bytes,
    // which also takes bare VP8 and VP8L streams.
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(s, 32, &features) == VP8_STATUS_OK) return Decoder::WebP;
  }
  if (starts("\x59\xA6\x6A\x95", 4)) return Decoder::SunRaster;
  if (s[0] == 'P' && s[1] >= '1' && s[1] <= '6' && isSpace(s[2])) return Decoder::Pxm;
  if (s[0] == 'P' && s[1] == '7' && isSpace(s[2])) return Decoder::Pam;
  if (s[0] == 'P' && (s[1] == 'f' || s[1] == 'F') && isSpace(s[2])) return Decoder::Pfm;
  if (starts("II\x2A\x00", 4) || starts("MM\x00\x2A", 4) || starts("II\x2B\x00", 4) ||
      starts("MM\x00\x2B", 4)) {
    return Decoder::Tiff;
  }
  if (starts("\x89PNG\r\n\x1A\n", 8)) return Decoder::Png;
  return Decoder::Other;
}

}  // namespace zel::images::formats
