// WebP, read by libwebp as OpenCV reads it.
#include <webp/decode.h>

#include <opencv2/core.hpp>

#include "formats.h"

namespace zel::images::formats {

// Step                   bounded by
// features (32 bytes)    fixed
// picture                the budget (file + picture + use, a turned copy) and
//                        the pixel limit
// lossless / lossy data  libwebp's buffer of four bytes a pixel (workBytes);
//                        one pass over the picture
//
// libwebp's reading of the first 32 bytes, as OpenCV reads them. libwebp
// decodes a lossless picture through a buffer of four bytes a pixel; OpenCV
// decodes into one of the picture's own channels before it converts.
std::optional<ImageHeader> webpHeader(const std::uint8_t *data, std::size_t size) {
  WebPBitstreamFeatures features;
  if (size < 32 || WebPGetFeatures(data, 32, &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.width <= 0 || features.height <= 0) return std::nullopt;
  ImageHeader h;
  h.format = ImageFormat::WebP;
  h.width = static_cast<std::uint32_t>(features.width);
  h.height = static_cast<std::uint32_t>(features.height);
  h.depth = CV_8U;
  h.channels = features.has_alpha ? 4 : 3;
  h.workBytes = 8 * std::uint64_t(h.width) * h.height + 65536;
  return h;
}

}  // namespace zel::images::formats
