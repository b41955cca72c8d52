// Reading a user's image file. The file is read once, into memory; the
// decoder OpenCV will choose for those bytes is found by OpenCV's own rules
// (its decoder order and signatures), that decoder's header is read from the
// same bytes the way the decoder reads it, and what the decode will allocate
// is bounded before anything is decoded. The decode then runs on the same
// bytes. A few dozen bytes can claim a picture of gigabytes; a second reading
// of the file, by another library or from a second opening, could disagree
// with the decoder about the format, the size or the file itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "jpeg_scans.h"

namespace cv {
class Mat;
}

namespace zel::images {

// Largest picture any loader decodes: far above a mask (1920 x 1080 is about
// 2 megapixels).
constexpr std::uint64_t kMaxImagePixels = 8192ull * 8192;

// Most memory one read may take: the file's bytes, the decoded picture and
// the decoder's own buffers together. An 8192 x 8192 gray mask fits.
constexpr std::uint64_t kMaxReadBytes = 128ull << 20;

// Steps a JPEG's decode may take, weighed from its scans (the program's gate
// holds the same).
constexpr std::uint64_t kMaxJpegWork = jpeg_scans::kMaxWork;

// The families the gate admits, each with a header it reads as its decoder
// does. EXR, HDR, PFM, PAM, Sun raster, JPEG 2000, DICOM and GDAL's formats
// are refused.
enum class ImageFormat { Bmp, Jpeg, WebP, Pxm, Tiff, Png };

struct ImageHeader {
  ImageFormat format = ImageFormat::Bmp;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int depth = 0;     // the decoder's sample depth (CV_8U, CV_16U, ...)
  int channels = 0;  // the decoder's channel count (an upper bound where unsure)
  // Allocations of the decoder beyond the picture it returns (coefficient
  // buffers of a multi-scan JPEG, strip buffers of a TIFF, ...).
  std::uint64_t workBytes = 0;
};

using Bytes = std::vector<std::uint8_t>;

// The whole of `file` from one opening, when the opened file is a regular
// file of at most kMaxReadBytes.
std::optional<Bytes> readFileBytes(const char *file);

// The header of `data` as the decoder OpenCV chooses for it reads it;
// nullopt for a decoder outside ImageFormat or a header it would refuse.
std::optional<ImageHeader> readHeader(const std::uint8_t *data, std::size_t size);

// Everything a decode of `data` with imread `flags` allocates, the data
// included; nullopt when it cannot be bounded.
std::optional<std::uint64_t> readCost(const ImageHeader &header, int flags, std::size_t size);

// Decodes `bytes` with `flags` when the header passes the limits above and
// the decoded picture has the header's size. False otherwise; `image` is then
// left as it was.
bool decodeImage(const Bytes &bytes, int flags, cv::Mat &image);

// readFileBytes, then decodeImage.
bool readImage(const char *file, int flags, cv::Mat &image);

}  // namespace zel::images
