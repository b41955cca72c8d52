// Test bitmaps made on the spot, and small file helpers.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace fixtures {

// Writes an 8-bit gray image as a BMP of 1, 4, 8 or 24 bits per pixel through
// FreeImage (1 bit: thresholded at 128; 24 bits: gray in all three channels).
void writeGrayBmp(const std::string &name, const cv::Mat &gray, int bpp);
// The same depths in any format FreeImage writes (`format` a FREE_IMAGE_FORMAT,
// `flags` its save flags: run-length BMP, TIFF compressions).
void writeGrayFreeImage(const std::string &name, const cv::Mat &gray, int bpp, int format,
                        int flags);

// Bits per pixel of a BMP file, read from its header (0 when not a BMP).
int bmpBitCount(const std::string &name);

// A 60-byte 8-bit run-length BMP that claims width x height pixels (a negative
// height: top-down) with a one-entry black palette and no pixel data beyond
// the end-of-bitmap code: the decoder fills the whole picture with black.
void writeRle8Claim(const std::string &name, std::int32_t width, std::int32_t height);

std::vector<std::uint8_t> readFile(const std::string &name);
void writeFile(const std::string &name, const std::vector<std::uint8_t> &bytes);
bool exists(const std::string &name);
void removeAll(const std::string &name);

// A width x height gray image, value (x + 3y) mod 256: every row differs.
cv::Mat ramp(int width, int height);

}  // namespace fixtures
