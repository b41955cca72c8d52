// TIFF and BigTIFF, read by libtiff as OpenCV opens a buffer.
//
// What libtiff and OpenCV spend beyond the picture, and its bound:
//   directory entries    our walker reads the first directory within the
//                        bytes; libtiff gets a copy with only the tags that
//                        change the pixels (tiff_directory.cpp)
//   tag data             each kept tag within the file and its most values
//                        (colour map 3 x 2^16, per-sample tags 64, others
//                        1-6); private, unknown, EXIF, GPS, ICC, XMP and
//                        SubIFD tags never reach libtiff
//   further directories  not followed: the copy's next directory is none
//   strip/tile arrays    cut to the picture's strips or tiles
//   strips and tiles     at most 65536 (1024 for CIE L*a*b*): OpenCV sets up
//                        libtiff's RGBA reader for each one
//   strip buffer         OpenCV's, by the rows-per-strip claim: workBytes
//   codecs               none, CCITT RLE/G3/G4, LZW, PackBits, deflate work
//                        within the strip buffer; others refused
//   pixel conversion     the pixels weighed by their conversion (pixelWeight)
//   orientation 5-8      the transposed copy OpenCV makes in every read:
//                        ImageHeader::turns
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>

#include "formats.h"
#include "tiff_directory.h"

namespace zel::images::formats {

namespace {

struct TiffSource {
  const std::uint8_t *data;
  toff_t size;
  toff_t pos;
};

tmsize_t tiffRead(thandle_t handle, void *out, tmsize_t n) {
  auto *source = static_cast<TiffSource *>(handle);
  if (n < 0) return 0;
  const toff_t count = std::min<toff_t>(static_cast<toff_t>(n), source->size - source->pos);
  std::memcpy(out, source->data + source->pos, count);
  source->pos += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t tiffWrite(thandle_t, void *, tmsize_t) {
  return 0;
}
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto *source = static_cast<TiffSource *>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = source->pos;
  if (whence == SEEK_END) base = source->size;
  const toff_t target = base + offset;
  if (target < base || target > source->size) return static_cast<toff_t>(-1);
  source->pos = target;
  return target;
}
int tiffClose(thandle_t) {
  return 0;
}
toff_t tiffSize(thandle_t handle) {
  return static_cast<TiffSource *>(handle)->size;
}
int tiffNoMap(thandle_t, void **, toff_t *) {
  return 0;
}
void tiffNoUnmap(thandle_t, void *, toff_t) {}
int tiffQuiet(TIFF *, void *, const char *, const char *, va_list) {
  return 1;
}

// Compressions whose decoders work strip by strip within the strip buffer:
// none, the fax codes, LZW, PackBits and Deflate.
bool boundedCompression(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return true;
    default:
      return false;
  }
}

// OpenCV's gray and colour reads go through libtiff's RGBA reader (four
// bytes a pixel), then convert; the unchanged read of 16 bits copies rows.
// Measured on 8192^2-class pictures, in halves of the cost of an 8-bit gray
// pixel: 8-bit gray or palette 2, RGB 3, 16 bits 4, YCbCr 6 and CIE L*a*b*
// 16 (floating-point conversion). A TIFF's pixels times its weight stay
// within twice the general pixel limit.
std::uint64_t pixelWeight(std::uint16_t photometric, std::uint16_t bits, std::uint16_t samples) {
  if (photometric == PHOTOMETRIC_CIELAB) return 16;
  if (photometric == PHOTOMETRIC_YCBCR) return 6;
  if (bits > 8) return 4;
  return samples >= 3 ? 3 : 2;
}

}  // namespace

std::optional<Bytes> tiffDecodableCopy(const std::uint8_t *data, std::size_t size) {
  return tiff::decodableCopy(data, size);
}

// libtiff's reading of the first directory of the decodable copy, as OpenCV
// opens a buffer. OpenCV decodes a strip or tile at a time into a buffer of
// that strip or tile (four bytes a pixel when it goes through libtiff's RGBA
// reader), and turns the picture by its orientation in every read.
std::optional<ImageHeader> tiffHeader(const std::uint8_t *data, std::size_t size) {
  const std::optional<Bytes> copy = tiff::decodableCopy(data, size);
  if (!copy) return std::nullopt;
  TiffSource source{copy->data(), copy->size(), 0};
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return std::nullopt;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxReadBytes));
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuiet, nullptr);
  TIFF *tiff = TIFFClientOpenExt("", "rm", &source, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                 tiffSize, tiffNoMap, tiffNoUnmap, options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) return std::nullopt;
  std::uint32_t width = 0, height = 0;
  std::uint16_t photometric = 0, bits = 1, samples = 1, compression = COMPRESSION_NONE;
  std::uint16_t format = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT;
  const bool required = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
                        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1 &&
                        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation);
  // OpenCV's strip or tile: the rows per strip as the file gives them (not
  // cut to the picture's height), the picture's size when the tag is absent.
  std::uint32_t tileWidth = 0, tileHeight = 0;
  if (TIFFIsTiled(tiff)) {
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
  } else {
    TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &tileHeight);
    if (tileHeight == UINT32_MAX) tileHeight = 0;
  }
  if (tileWidth == 0) tileWidth = width;
  if (tileHeight == 0) tileHeight = height;
  TIFFClose(tiff);
  if (!required || width == 0 || height == 0 || !boundedCompression(compression) ||
      std::uint64_t(width) * height * pixelWeight(photometric, bits, samples) >
          2 * kMaxImagePixels) {
    return std::nullopt;
  }
  const bool gray = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
  int depth = CV_8U;
  std::uint64_t sampleBytes = 1;
  if (bits > 8 && bits <= 16) {
    depth = CV_16U;
    sampleBytes = 2;
  } else if (bits == 32) {
    depth = format == SAMPLEFORMAT_IEEEFP ? CV_32F : CV_32S;
    sampleBytes = 4;
  } else if (bits == 64) {
    depth = CV_64F;
    sampleBytes = 8;
  } else if (bits > 8) {
    return std::nullopt;
  }
  ImageHeader h;
  h.format = ImageFormat::Tiff;
  h.width = width;
  h.height = height;
  h.depth = depth;
  h.channels = gray ? 1 : 4;
  h.workBytes = std::uint64_t(std::max<std::uint32_t>(tileWidth, 1)) *
                    std::max<std::uint32_t>(tileHeight, 1) * std::max<std::uint64_t>(samples, 4) *
                    sampleBytes +
                size + 65536 + copy->size();
  // Orientations 5 to 8 lie on their side: OpenCV transposes into a copy.
  h.turns = orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
  return h;
}

}  // namespace zel::images::formats
