#include "fixtures.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace fixtures {

namespace {

struct DibDeleter {
  void operator()(FIBITMAP *dib) const { FreeImage_Unload(dib); }
};
using Dib = std::unique_ptr<FIBITMAP, DibDeleter>;

}  // namespace

void writeGrayBmp(const std::string &name, const cv::Mat &gray, int bpp) {
  ASSERT_EQ(gray.type(), CV_8UC1);
  cv::Mat copy = gray.clone();
  Dib dib(FreeImage_ConvertFromRawBits(copy.data, copy.cols, copy.rows, static_cast<int>(copy.step),
                                       8, 0, 0, 0, TRUE));
  ASSERT_TRUE(dib);
  Dib converted;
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
  ASSERT_TRUE(FreeImage_Save(FIF_BMP, converted.get(), name.c_str(), 0));
}

int bmpBitCount(const std::string &name) {
  const std::vector<std::uint8_t> b = readFile(name);
  if (b.size() < 30 || b[0] != 'B' || b[1] != 'M') return 0;
  return b[28] | (b[29] << 8);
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
