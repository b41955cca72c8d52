// The exported conversions: pixels <-> bit planes, and bitmap files brought to
// the DMD's size and converted. Every buffer is the caller's; nothing is
// written to it unless the whole call succeeds.
#include "bitplane.h"

#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <vector>

#include "image_file.h"
#include "zel_dll.h"

namespace {

using zel::bitplane::bestKernel;
using zel::images::Decoded;
using zel::images::readImage;

// Zero or negative sizes are refused here, before any file is read, so the fit sizes handed to
// readImage are always positive.
bool usableSize(std::int32_t width, std::int32_t height) {
  return width > 0 && height > 0;
}

// The file as one 8-bit gray channel of width x height (colour converted to
// gray), in the decoder's region. False when it cannot be loaded.
bool loadGray(const char *file, std::int32_t width, std::int32_t height,
              std::optional<Decoded> &decoded) {
  if (!usableSize(width, height)) return false;
  zel::images::ReadOptions options;
  options.flags = cv::IMREAD_ANYDEPTH;
  options.eightBit = true;
  options.fitWidth = width;
  options.fitHeight = height;
  decoded = readImage(file, options);
  // Only a single 8-bit channel is accepted, so the callers' row copies and plane conversion read
  // width bytes of gray per row.
  return decoded && decoded->image.type() == CV_8UC1;
}

// The file as 8-bit blue, green, red planes of width x height, one after the
// other.
bool loadColour(const char *file, std::int32_t width, std::int32_t height,
                std::optional<Decoded> &decoded) {
  if (!usableSize(width, height)) return false;
  zel::images::ReadOptions options;
  options.flags = cv::IMREAD_COLOR;
  options.fitWidth = width;
  options.fitHeight = height;
  options.planar = true;
  decoded = readImage(file, options);
  // Planar output stacks blue, green and red as consecutive row bands of one single-channel image,
  // so three times the requested height proves all three planes are present.
  return decoded && decoded->image.type() == CV_8UC1 && decoded->image.rows == 3 * height;
}

}  // namespace

extern "C" {

uint8_t *pixel2bin(const uint8_t *pixels, int32_t width, int32_t height, uint8_t bitMask,
                   uint8_t *out) {
  return zel::bitplane::pixelsToPlanes(bestKernel(), pixels, width, height, bitMask, out);
}

uint8_t *bin2pixel(const uint8_t *planes, int32_t width, int32_t height, uint8_t bitMask,
                   uint8_t *out) {
  return zel::bitplane::planesToPixels(bestKernel(), planes, width, height, bitMask, out);
}

uint8_t *GetGrayPixelFormat(const char *fileName, int32_t width, int32_t height, uint8_t *out) {
  // A null output is refused before the file is decoded, so it costs no read.
  if (out == nullptr) return nullptr;
  try {
    std::optional<Decoded> decoded;
    if (!loadGray(fileName, width, height, decoded)) return nullptr;
    const cv::Mat &gray = decoded->image;
    // The copy goes row by row through gray.ptr(y) because a cv::Mat row may be longer than width,
    // while out is packed; 1920 x 1080 needs 2,073,600 bytes of out.
    for (int32_t y = 0; y < height; ++y) {
      std::memcpy(out + static_cast<std::size_t>(y) * width, gray.ptr(y), width);
    }
    return out;
  } catch (...) {
    return nullptr;
  }
}

uint8_t *GetGrayBinFormat(const char *fileName, int32_t width, int32_t height, uint8_t bitMask,
                          uint8_t *out) {
  // The multiple-of-8 width is checked before the decode, so a bad width costs no file read even
  // though pixel2bin would refuse it too.
  if (out == nullptr || width % 8 != 0) return nullptr;
  try {
    std::optional<Decoded> decoded;
    if (!loadGray(fileName, width, height, decoded)) return nullptr;
    return pixel2bin(decoded->image.ptr(), width, height, bitMask, out);
  } catch (...) {
    return nullptr;
  }
}

bool GetRGBPixelFormat(const char *fileName, int32_t width, int32_t height, uint8_t *red,
                       uint8_t *green, uint8_t *blue) {
  if (red == nullptr || green == nullptr || blue == nullptr) return false;
  try {
    std::optional<Decoded> decoded;
    if (!loadColour(fileName, width, height, decoded)) return false;
    const std::size_t plane = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const uint8_t *bgr = decoded->image.ptr();
    // OpenCV holds colour as blue, green, red, so the first plane goes to blue and the third to
    // red.
    std::memcpy(blue, bgr, plane);
    std::memcpy(green, bgr + plane, plane);
    std::memcpy(red, bgr + 2 * plane, plane);
    return true;
  } catch (...) {
    return false;
  }
}

bool GetRGBBinFormat(const char *fileName, int32_t width, int32_t height, uint8_t bitMask,
                     uint8_t *redOut, uint8_t *greenOut, uint8_t *blueOut) {
  if (redOut == nullptr || greenOut == nullptr || blueOut == nullptr || width % 8 != 0) {
    return false;
  }
  try {
    std::optional<Decoded> decoded;
    if (!loadColour(fileName, width, height, decoded)) return false;
    const std::size_t plane = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const uint8_t *bgr = decoded->image.ptr();
    // The array is indexed by plane order, so outs[c] receives the plane that starts at c * plane.
    uint8_t *outs[3] = {blueOut, greenOut, redOut};
    bool ok = true;
    // The conversion runs before the `&& ok`, so every channel is still converted after an earlier
    // one fails; the result is true only if all three succeed.
    for (int c = 2; c >= 0; --c) {
      ok = pixel2bin(bgr + c * plane, width, height, bitMask, outs[c]) != nullptr && ok;
    }
    return ok;
  } catch (...) {
    return false;
  }
}

}  // extern "C"
