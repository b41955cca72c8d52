// The exported conversions: pixels <-> bit planes, and bitmap files brought to
// the DMD's size and converted. Every buffer is the caller's; nothing is
// written to it unless the whole call succeeds.
#include "bitplane.h"

#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <system_error>
#include <vector>

#include "image_file.h"
#include "zel_dll.h"

namespace zel::bitplane {

bool isRegularFile(const char *file) {
  if (file == nullptr || *file == '\0') return false;
  try {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(file), ec);
  } catch (...) {
    return false;
  }
}

bool toEightBit(cv::Mat &image) {
  if (image.depth() == CV_8U) return true;
  if (image.depth() != CV_16U) return false;
  image.convertTo(image, CV_8U, 255.0 / 65535.0);
  return true;
}

void fitTo(cv::Mat &image, std::int32_t width, std::int32_t height) {
  if (image.cols == width && image.rows == height) return;
  cv::Mat scaled;
  cv::resize(image, scaled, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  image = scaled;
}

}  // namespace zel::bitplane

namespace {

using zel::bitplane::bestKernel;
using zel::bitplane::fitTo;
using zel::bitplane::toEightBit;
using zel::images::readImage;

bool usableSize(std::int32_t width, std::int32_t height) {
  return width > 0 && height > 0;
}

// What a gray read makes of a picture: its 8-bit form when it is deeper,
// and the picture at width x height (`extra` bytes a pixel of that size
// beyond the one channel).
zel::images::UseOf grayUse(std::int32_t width, std::int32_t height) {
  return [=](const zel::images::ImageHeader &h) -> std::optional<zel::images::Use> {
    if (h.depth != CV_8U && h.depth != CV_16U) return std::nullopt;  // no 8-bit form
    zel::images::Use use;
    use.pictureBits = h.depth == CV_8U ? 0 : 8;
    use.bytes = zel::images::bufferBytes(width, height, 1);
    return use;
  };
}

// A colour read: the picture at width x height in three channels, and one
// channel of it (`channelBuffer`).
zel::images::UseOf colourUse(std::int32_t width, std::int32_t height, bool channelBuffer) {
  return [=](const zel::images::ImageHeader &) -> std::optional<zel::images::Use> {
    zel::images::Use use;
    use.bytes = zel::images::bufferBytes(width, height, channelBuffer ? 4 : 3);
    return use;
  };
}

// The file as one 8-bit gray channel of width x height (colour converted to
// gray). False when it cannot be loaded.
bool loadGray(const char *file, std::int32_t width, std::int32_t height, cv::Mat &gray) {
  cv::Mat image;
  if (!usableSize(width, height) ||
      !readImage(file, cv::IMREAD_ANYDEPTH, image, grayUse(width, height))) {
    return false;
  }
  if (image.channels() != 1 || !toEightBit(image)) return false;
  fitTo(image, width, height);
  gray = image;
  return true;
}

// The file as 8-bit blue, green, red channels of width x height.
bool loadColour(const char *file, std::int32_t width, std::int32_t height, bool channelBuffer,
                cv::Mat &bgr) {
  cv::Mat image;
  if (!usableSize(width, height) ||
      !readImage(file, cv::IMREAD_COLOR, image, colourUse(width, height, channelBuffer))) {
    return false;
  }
  if (image.type() != CV_8UC3) return false;
  fitTo(image, width, height);
  bgr = image;
  return true;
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
  if (out == nullptr) return nullptr;
  try {
    cv::Mat gray;
    if (!loadGray(fileName, width, height, gray)) return nullptr;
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
  if (out == nullptr || width % 8 != 0) return nullptr;
  try {
    cv::Mat gray;
    if (!loadGray(fileName, width, height, gray)) return nullptr;
    if (!gray.isContinuous()) gray = gray.clone();
    return pixel2bin(gray.ptr(), width, height, bitMask, out);
  } catch (...) {
    return nullptr;
  }
}

bool GetRGBPixelFormat(const char *fileName, int32_t width, int32_t height, uint8_t *red,
                       uint8_t *green, uint8_t *blue) {
  if (red == nullptr || green == nullptr || blue == nullptr) return false;
  try {
    cv::Mat bgr;
    if (!loadColour(fileName, width, height, false, bgr)) return false;
    cv::Mat planes[3] = {cv::Mat(height, width, CV_8UC1, blue),
                         cv::Mat(height, width, CV_8UC1, green),
                         cv::Mat(height, width, CV_8UC1, red)};
    const int fromTo[] = {0, 0, 1, 1, 2, 2};
    cv::mixChannels(&bgr, 1, planes, 3, fromTo, 3);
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
    cv::Mat bgr;
    if (!loadColour(fileName, width, height, true, bgr)) return false;
    // One channel at a time through one buffer, which the thread keeps:
    // picture-sized blocks allocated afresh on every call cost more (glibc
    // maps them anew, and the page faults) than the conversion.
    thread_local cv::Mat channel;
    channel.create(height, width, CV_8UC1);
    uint8_t *outs[3] = {blueOut, greenOut, redOut};
    bool ok = true;
    for (int c = 2; c >= 0; --c) {
      cv::extractChannel(bgr, channel, c);
      ok = pixel2bin(channel.ptr(), width, height, bitMask, outs[c]) != nullptr && ok;
    }
    return ok;
  } catch (...) {
    return false;
  }
}

}  // extern "C"
