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
#include <functional>
#include <optional>
#include <vector>

#include "file_bytes.h"
#include "image_budget.h"
#include "jpeg_scans.h"

namespace cv {
class Mat;
}

namespace zel::images {

// Largest picture any loader decodes (a format may set a lower limit of its
// own in its header).
constexpr std::uint64_t kMaxImagePixels = image_budget::kMaxPixels;

// Most memory one read may take: the file's bytes, the decoded picture, the
// decoder's own buffers and what the caller makes of the picture together.
constexpr std::uint64_t kMaxReadBytes = image_budget::kMaxBytes;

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
  // The decoder itself turns the picture by a quarter, in every read (a
  // TIFF's orientation 5 to 8). Other formats turn by EXIF outside the
  // decoder, and only where the read lets them.
  bool turns = false;
  // The largest picture of this kind that decodes in time (a decoder slower
  // per pixel than the others gets a lower limit).
  std::uint64_t maxPixels = kMaxImagePixels;
  // The largest file of this kind that decodes in time (a decoder that works
  // per byte of the file, not per pixel, gets a lower limit).
  std::uint64_t maxFileBytes = kMaxReadBytes;
};

using Bytes = std::vector<std::uint8_t>;
using file_bytes::FileBytes;

// What a caller makes of the decoded picture, counted with the decode: whole
// copies or conversions at the picture's size, in bits a pixel, and buffers
// of a size of their own (the picture scaled to the DMD, its planes).
struct Use {
  std::uint64_t pictureBits = 0;
  std::uint64_t bytes = 0;
};
// A caller's use of a picture of that header; nullopt refuses the picture.
using UseOf = std::function<std::optional<Use>(const ImageHeader &)>;

// Bytes of a width x height buffer of `bytesPerPixel`, held at kMaxReadBytes
// + 1 (past the budget) for any size that would be larger.
std::uint64_t bufferBytes(std::int64_t width, std::int64_t height, std::uint64_t bytesPerPixel);

// The whole of `file` from one opening, when the opened file is a regular
// file of at most kMaxReadBytes.
std::optional<FileBytes> readFileBytes(const char *file);

// The header of `data` as the decoder OpenCV chooses for it reads it;
// nullopt for a decoder outside ImageFormat or a header it would refuse.
std::optional<ImageHeader> readHeader(const std::uint8_t *data, std::size_t size);

// Everything a decode of `size` bytes with imread `flags` and its `use`
// allocate, the bytes included; nullopt when it cannot be bounded.
std::optional<std::uint64_t> readCost(const ImageHeader &header, int flags, std::size_t size,
                                      const Use &use = {});

// Decodes `data` with `flags` when the header passes the limits above (with
// the caller's use of it) and the decoded picture has the header's size.
// False otherwise; `image` is then left as it was.
bool decodeImage(const std::uint8_t *data, std::size_t size, int flags, cv::Mat &image,
                 const UseOf &useOf = nullptr);
inline bool decodeImage(const FileBytes &bytes, int flags, cv::Mat &image,
                        const UseOf &useOf = nullptr) {
  return decodeImage(bytes.data(), bytes.size(), flags, image, useOf);
}
inline bool decodeImage(const Bytes &bytes, int flags, cv::Mat &image,
                        const UseOf &useOf = nullptr) {
  return decodeImage(bytes.data(), bytes.size(), flags, image, useOf);
}

// readFileBytes, then decodeImage.
bool readImage(const char *file, int flags, cv::Mat &image, const UseOf &useOf = nullptr);

}  // namespace zel::images
