// Picture sizes from image headers, and the one way the loaders decode a file.
#include "image_file.h"

#include <opencv2/imgcodecs.hpp>

#include "bitplane.h"
#include "byte_order.h"

namespace zel::images {

namespace {

// Signature and header fields up to the BMP's height.
constexpr std::size_t kBmpHeaderBytes = 26;

// The size OpenCV's BMP decoder takes (it claims every file beginning "BM"):
// a header of 36 bytes or more holds a signed 32-bit width and height, an OS/2
// header of 12 bytes unsigned 16-bit ones; a negative height is a top-down
// picture of that many rows. Other headers the decoder refuses.
std::optional<std::uint64_t> bmpPixelCount(const std::uint8_t *h) {
  const auto headerSize = static_cast<std::int32_t>(le32(h + 14));
  std::int64_t width = 0, height = 0;
  if (headerSize >= 36) {
    width = static_cast<std::int32_t>(le32(h + 18));
    height = static_cast<std::int32_t>(le32(h + 22));
  } else if (headerSize == 12) {
    width = h[18] | h[19] << 8;
    height = h[20] | h[21] << 8;
  } else {
    return std::nullopt;
  }
  if (height < 0) height = -height;
  if (width <= 0 || height == 0) return std::nullopt;
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
}

// Formats that FreeImage reads header-only and OpenCV decodes, both knowing
// them by the same leading bytes, so that both see the same picture.
bool sameFormatInBoth(FREE_IMAGE_FORMAT format) {
  switch (format) {
    case FIF_JPEG:
    case FIF_PNG:
    case FIF_TIFF:
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
    case FIF_RAS:
    case FIF_WEBP:
    case FIF_HDR:
    case FIF_EXR:
    case FIF_PFM:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<ImageHeader> readFreeImageHeader(const char *file, FREE_IMAGE_FORMAT format) {
  if (!FreeImage_FIFSupportsReading(format) || !FreeImage_FIFSupportsNoPixels(format)) {
    return std::nullopt;
  }
  Dib dib(FreeImage_Load(format, file, FIF_LOAD_NOPIXELS));
  if (!dib) return std::nullopt;
  return ImageHeader{FreeImage_GetWidth(dib.get()), FreeImage_GetHeight(dib.get()),
                     FreeImage_GetBPP(dib.get())};
}

std::optional<std::uint64_t> headerPixelCount(const char *file) {
  std::uint8_t header[kBmpHeaderBytes];
  std::size_t got = 0;
  {
    File f(std::fopen(file, "rb"));
    if (!f) return std::nullopt;
    got = std::fread(header, 1, sizeof header, f.get());
  }
  if (got >= 2 && header[0] == 'B' && header[1] == 'M') {
    if (got < kBmpHeaderBytes) return std::nullopt;
    return bmpPixelCount(header);
  }
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(file, 0);
  if (!sameFormatInBoth(format)) return std::nullopt;
  const std::optional<ImageHeader> h = readFreeImageHeader(file, format);
  if (!h || h->width == 0 || h->height == 0) return std::nullopt;
  return static_cast<std::uint64_t>(h->width) * h->height;
}

bool readImage(const char *file, int flags, cv::Mat &image) {
  if (!bitplane::isRegularFile(file)) return false;
  const std::optional<std::uint64_t> pixels = headerPixelCount(file);
  if (!pixels || *pixels > kMaxImagePixels) return false;
  cv::Mat decoded = cv::imread(file, flags);
  if (decoded.empty()) return false;
  image = decoded;
  return true;
}

}  // namespace zel::images
