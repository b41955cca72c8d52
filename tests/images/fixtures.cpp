/*
 * Makes the test images for the image tests: a gray OpenCV matrix is copied into a FreeImage
 * bitmap, converted to the requested depth and saved, while writeRle8Claim assembles a BMP byte by
 * byte so that its header can claim far more than its data holds. The remaining helpers read and
 * write whole files and check headers, with filesystem errors swallowed into error codes.
 */
#include "fixtures.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace fixtures {

namespace {

// Lets unique_ptr release FreeImage bitmaps, so each ASSERT that returns early from
// writeGrayFreeImage still frees them.
struct DibDeleter {
  void operator()(FIBITMAP *dib) const { FreeImage_Unload(dib); }
};
using Dib = std::unique_ptr<FIBITMAP, DibDeleter>;

}  // namespace

void writeGrayBmp(const std::string &name, const cv::Mat &gray, int bpp) {
  writeGrayFreeImage(name, gray, bpp, FIF_BMP, 0);
}

void writeGrayFreeImage(const std::string &name, const cv::Mat &gray, int bpp, int format,
                        int flags) {
  ASSERT_EQ(gray.type(), CV_8UC1);
  // The last TRUE marks the raw rows as top-down, matching the row order of cv::Mat.
  cv::Mat copy = gray.clone();
  Dib dib(FreeImage_ConvertFromRawBits(copy.data, copy.cols, copy.rows, static_cast<int>(copy.step),
                                       8, 0, 0, 0, TRUE));
  ASSERT_TRUE(dib);
  Dib converted;
  // For 8 bits the gray bitmap is moved in unchanged; a depth other than 1, 4, 8 or 24 leaves
  // converted empty and fails the ASSERT below.
  switch (bpp) {
    case 1:
      converted.reset(FreeImage_Threshold(dib.get(), 128));
      break;
    case 4:
      converted.reset(FreeImage_ConvertTo4Bits(dib.get()));
      break;
    case 8:
      converted = std::move(dib);
      break;
    case 24:
      converted.reset(FreeImage_ConvertTo24Bits(dib.get()));
      break;
  }
  ASSERT_TRUE(converted) << bpp;
  ASSERT_EQ(FreeImage_GetBPP(converted.get()), static_cast<unsigned>(bpp));
  ASSERT_TRUE(
      FreeImage_Save(static_cast<FREE_IMAGE_FORMAT>(format), converted.get(), name.c_str(), flags));
}

int bmpBitCount(const std::string &name) {
  const std::vector<std::uint8_t> b = readFile(name);
  // The bit count sits at offset 28, read little-endian: it follows the 14-byte file header, then
  // the info header's size, width and height (4 bytes each) and its planes field (2 bytes).
  if (b.size() < 30 || b[0] != 'B' || b[1] != 'M') return 0;
  return b[28] | (b[29] << 8);
}

void writeRle8Claim(const std::string &name, std::int32_t width, std::int32_t height) {
  std::vector<std::uint8_t> b;
  const auto le = [&b](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // The 14-byte file header, the 40-byte info header and one 4-byte palette entry put the codes at
  // offset 58; the two code bytes bring the file to 60 bytes.
  constexpr std::uint32_t kDataOffset = 14 + 40 + 4, kDataSize = 2;
  b.push_back('B');
  b.push_back('M');
  le(kDataOffset + kDataSize, 4);
  le(0, 4);  // reserved
  le(kDataOffset, 4);
  le(40, 4);  // BITMAPINFOHEADER
  le(static_cast<std::uint32_t>(width), 4);
  le(static_cast<std::uint32_t>(height), 4);
  le(1, 2);  // planes
  le(8, 2);  // bits per pixel
  le(1, 4);  // BI_RLE8
  le(kDataSize, 4);
  le(0, 4);
  le(0, 4);  // resolution
  le(1, 4);  // palette entries used
  le(0, 4);
  le(0, 4);           // the palette's one entry: black
  b.push_back(0x00);  // end of bitmap
  b.push_back(0x01);
  writeFile(name, b);
}

std::vector<std::uint8_t> readFile(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

void writeFile(const std::string &name, const std::vector<std::uint8_t> &bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string &name) {
  std::error_code ec;
  return std::filesystem::exists(name, ec);
}

void removeAll(const std::string &name) {
  std::error_code ec;
  std::filesystem::remove_all(name, ec);
}

cv::Mat ramp(int width, int height) {
  cv::Mat m(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) m.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(x + 3 * y);
  }
  return m;
}

}  // namespace fixtures
