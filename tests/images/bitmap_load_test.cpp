// Loading bitmap files into gray pixels, colour planes and bit planes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "fixtures.h"
#include "refusal.h"
#include "zel_dll.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies only cols × elemSize bytes of each row, dropping any stride padding, so the result
// matches the tightly packed output the loaders write.
Bytes bytesOf(const cv::Mat &m) {
  Bytes b;
  for (int y = 0; y < m.rows; ++y) b.insert(b.end(), m.ptr(y), m.ptr(y) + m.cols * m.elemSize());
  return b;
}

// Top half black, bottom half white: plane 0 (bit 7) is 0x00 rows, then 0xFF rows.
cv::Mat halves(int width, int height) {
  cv::Mat m(height, width, CV_8UC1, cv::Scalar(0));
  // For an odd height, the extra middle row falls in the white half.
  m.rowRange(height / 2, height).setTo(255);
  return m;
}

TEST(BitmapLoad, SameSizeGrayIsCopiedUnscaled) {
  const cv::Mat src = fixtures::ramp(1920, 1080);
  ASSERT_TRUE(cv::imwrite("ramp1920.bmp", src));
  Bytes out(1920 * 1080);
  // The loaders return the output pointer on success and nullptr on refusal.
  ASSERT_EQ(GetGrayPixelFormat("ramp1920.bmp", 1920, 1080, out.data()), out.data());
  EXPECT_EQ(out, bytesOf(src));
}

TEST(BitmapLoad, OtherSizesAreScaledBilinearlyOnBothAxes) {
  const cv::Mat src = fixtures::ramp(1024, 768);
  ASSERT_TRUE(cv::imwrite("ramp1024.bmp", src));
  cv::Mat expected;
  // The expected picture comes from OpenCV's bilinear resize, so the loader must match it byte for
  // byte on both axes.
  cv::resize(src, expected, cv::Size(1920, 1080), 0, 0, cv::INTER_LINEAR);
  Bytes out(1920 * 1080);
  ASSERT_EQ(GetGrayPixelFormat("ramp1024.bmp", 1920, 1080, out.data()), out.data());
  EXPECT_EQ(out, bytesOf(expected));
}

// Rows of a width that is not a multiple of 4 are padded in a BMP and in
// memory; the output has none.
TEST(BitmapLoad, RowsComeOutWithoutPadding) {
  // A 1002-pixel BMP row is stored padded to 1004 bytes.
  const cv::Mat src = fixtures::ramp(1002, 5);
  ASSERT_TRUE(cv::imwrite("ramp1002.bmp", src));
  // Eight 0x5A guard bytes after width × height catch any row padding written into the output.
  Bytes out(1002 * 5 + 8, 0x5A);
  ASSERT_EQ(GetGrayPixelFormat("ramp1002.bmp", 1002, 5, out.data()), out.data());
  const Bytes expected = bytesOf(src);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
  EXPECT_EQ(Bytes(out.end() - 8, out.end()), Bytes(8, 0x5A));
}

TEST(BitmapLoad, ColourIsConvertedToGray) {
  // OpenCV orders channels blue, green, red, so this scalar is pure red.
  cv::Mat red(8, 16, CV_8UC3, cv::Scalar(0, 0, 255));  // blue, green, red
  ASSERT_TRUE(cv::imwrite("red.bmp", red));
  Bytes out(16 * 8);
  ASSERT_EQ(GetGrayPixelFormat("red.bmp", 16, 8, out.data()), out.data());
  // 0.299 × 255 = 76.245, which rounds down to 76.
  EXPECT_EQ(out, Bytes(out.size(), 76));  // 0.299 x 255
}

// 16-bit sources are mapped linearly: 65535 -> 255.
TEST(BitmapLoad, SixteenBitSourceIsMappedToEightBits) {
  cv::Mat deep(2, 8, CV_16UC1);
  // The sixteen-bit values are mapped by dividing by 257 and rounding, for example 1000 / 257 =
  // 3.89 → 4, 128 / 257 = 0.498 → 0 and 30000 / 257 = 116.7 → 117, which gives the row below.
  const std::uint16_t values[] = {0, 257, 32896, 65535, 1000, 65280, 128, 30000};
  for (int x = 0; x < 8; ++x)
    deep.at<std::uint16_t>(0, x) = deep.at<std::uint16_t>(1, x) = values[x];
  ASSERT_TRUE(cv::imwrite("deep.png", deep));
  Bytes out(16);
  ASSERT_EQ(GetGrayPixelFormat("deep.png", 8, 2, out.data()), out.data());
  const Bytes row = {0, 1, 128, 255, 4, 254, 0, 117};
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), row);
  Bytes planes(2);
  ASSERT_EQ(GetGrayBinFormat("deep.png", 8, 2, 0x80, planes.data()), planes.data());
  // Under mask 0x80 only bit 7 of each mapped byte survives. Row {0, 1, 128, 255, 4, 254, 0, 117}
  // gives the bits 0 0 1 1 0 1 0 0, which is 0x34, in each of the two rows.
  EXPECT_EQ(planes, (Bytes{0x34, 0x34}));
}

// The bit depths masks come in, scaled or not: the top plane of a half-black,
// half-white picture.
TEST(BitmapLoad, BinFormatOfEveryBmpDepth) {
  const cv::Mat src = halves(1024, 768);
  for (int bpp : {1, 4, 8, 24}) {
    const std::string name = "halves" + std::to_string(bpp) + ".bmp";
    fixtures::writeGrayBmp(name, src, bpp);
    ASSERT_EQ(fixtures::bmpBitCount(name), bpp);
    for (const cv::Size size : {cv::Size(1024, 768), cv::Size(1920, 1080)}) {
      SCOPED_TRACE(testing::Message() << bpp << " bpp at " << size.width);
      // A plane is one bit per pixel: width / 8 bytes per row. For 1920 × 1080 that is 240 × 1080
      // = 259200 bytes.
      const std::size_t row = size.width / 8, plane = row * size.height;
      Bytes out(plane);
      ASSERT_EQ(GetGrayBinFormat(name.c_str(), size.width, size.height, 0x80, out.data()),
                out.data());
      EXPECT_EQ(Bytes(out.begin(), out.begin() + plane / 2), Bytes(plane / 2, 0x00));
      // The row just past the middle is skipped, because after bilinear scaling the boundary row
      // can hold blended values on either side of 128. For 768 → 1080, the edge lands at output
      // row 540.
      EXPECT_EQ(Bytes(out.begin() + plane / 2 + row, out.end()), Bytes(plane / 2 - row, 0xFF));
    }
  }
}

TEST(BitmapLoad, BinFormatIsThePlanesOfTheLoadedPixels) {
  const cv::Mat src = fixtures::ramp(1000, 20);
  ASSERT_TRUE(cv::imwrite("ramp1000.bmp", src));
  const Bytes px = bytesOf(src);
  // Mask 0xE0 has three set bits, so there are three planes of 1000 × 20 / 8 = 2500 bytes each,
  // 7500 in all.
  Bytes expected(px.size() / 8 * 3), out(expected.size());
  // The expected planes come from pixel2bin on the same pixels, so the file loader's bit-plane
  // output is defined as load-then-pack.
  ASSERT_NE(pixel2bin(px.data(), 1000, 20, 0xE0, expected.data()), nullptr);
  ASSERT_EQ(GetGrayBinFormat("ramp1000.bmp", 1000, 20, 0xE0, out.data()), out.data());
  EXPECT_EQ(out, expected);
}

TEST(BitmapLoad, BadFilesAndArgumentsLeaveTheBuffersUntouched) {
  const cv::Mat src = fixtures::ramp(64, 8);
  ASSERT_TRUE(cv::imwrite("good.bmp", src));
  const Bytes good = fixtures::readFile("good.bmp");
  fixtures::writeFile("truncated.bmp", Bytes(good.begin(), good.begin() + 40));
  Bytes corrupt = good;
  // Bytes 10 to 53 cover the pixel-data offset and the header that follows it.
  for (std::size_t i = 10; i < 54; ++i) corrupt[i] = 0xFF;  // offsets and header
  fixtures::writeFile("corrupt.bmp", corrupt);
  fixtures::writeFile("empty.bmp", {});
  fixtures::writeFile("text.bmp",
                      Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  // A directory named like a bitmap must be refused like a bad file.
  std::filesystem::create_directories("folder.bmp");

  const struct {
    const char *file;
    int width, height;
  } cases[] = {
      {"missing.bmp", 64, 8}, {"truncated.bmp", 64, 8},
      {"corrupt.bmp", 64, 8}, {"empty.bmp", 64, 8},
      {"text.bmp", 64, 8},    {"folder.bmp", 64, 8},
      {nullptr, 64, 8},       {"", 64, 8},
      {"good.bmp", 1004, 8},  {"good.bmp", 1001, 8},
      {"good.bmp", 0, 8},     {"good.bmp", 64, 0},
      {"good.bmp", -64, 8},
  };
  // Every buffer starts as 0x5A and must still match `untouched` after each refusal, so no path
  // writes a partial result.
  Bytes out(2048, 0x5A), r(2048, 0x5A), g(2048, 0x5A), b(2048, 0x5A);
  const Bytes untouched = out;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.file ? c.file : "(null)") << " " << c.width);
    EXPECT_EQ(GetGrayBinFormat(c.file, c.width, c.height, 0xFF, out.data()), nullptr);
    EXPECT_FALSE(GetRGBBinFormat(c.file, c.width, c.height, 0xFF, r.data(), g.data(), b.data()));
    // Widths 1004 and 1001 are not multiples of 8, so only the bit-plane loaders refuse them. The
    // pixel loaders would accept them, and 1004 × 8 bytes would overflow these 2048-byte buffers,
    // so they are skipped.
    if (c.width % 8 == 0) {  // the pixel formats take any width
      EXPECT_EQ(GetGrayPixelFormat(c.file, c.width, c.height, out.data()), nullptr);
      EXPECT_FALSE(GetRGBPixelFormat(c.file, c.width, c.height, r.data(), g.data(), b.data()));
    }
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(r, untouched);
    EXPECT_EQ(g, untouched);
    EXPECT_EQ(b, untouched);
  }
  // Null output buffers.
  EXPECT_EQ(GetGrayPixelFormat("good.bmp", 64, 8, nullptr), nullptr);
  EXPECT_EQ(GetGrayBinFormat("good.bmp", 64, 8, 0xFF, nullptr), nullptr);
  // With only the green output null, red and blue must stay untouched, so every output pointer is
  // checked before anything is written.
  EXPECT_FALSE(GetRGBPixelFormat("good.bmp", 64, 8, r.data(), nullptr, b.data()));
  EXPECT_FALSE(GetRGBBinFormat("good.bmp", 64, 8, 0xFF, r.data(), g.data(), nullptr));
  EXPECT_EQ(r, untouched);
  EXPECT_EQ(b, untouched);
}

TEST(BitmapLoad, ColourPlanesAreRedGreenBlue) {
  cv::Mat src(4, 16, CV_8UC3);
  for (int y = 0; y < src.rows; ++y) {
    // Blue = x, green = 100 + y and red = 200 + x make each channel distinct, so swapped planes
    // are caught.
    for (int x = 0; x < src.cols; ++x) src.at<cv::Vec3b>(y, x) = cv::Vec3b(x, 100 + y, 200 + x);
  }
  ASSERT_TRUE(cv::imwrite("colour.bmp", src));
  Bytes r(64), g(64), b(64);
  ASSERT_TRUE(GetRGBPixelFormat("colour.bmp", 16, 4, r.data(), g.data(), b.data()));
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The calls take red, green and blue outputs, while the Vec3b above was filled blue first.
      ASSERT_EQ(b[y * 16 + x], x);
      ASSERT_EQ(g[y * 16 + x], 100 + y);
      ASSERT_EQ(r[y * 16 + x], 200 + x);
    }
  }

  // Scaled, then each channel in BinFormat.
  cv::Mat scaled;
  cv::resize(src, scaled, cv::Size(24, 6), 0, 0, cv::INTER_LINEAR);
  cv::Mat ch[3];
  cv::split(scaled, ch);
  // Each channel at 24 × 6 gives 24 / 8 × 6 = 18 bytes per plane, and mask 0x81 gives two planes,
  // 36 bytes.
  Bytes rb(18 * 2), gb(18 * 2), bb(18 * 2);
  ASSERT_TRUE(GetRGBBinFormat("colour.bmp", 24, 6, 0x81, rb.data(), gb.data(), bb.data()));
  // Ordered blue, green, red to match the channel order cv::split returns.
  const Bytes *outs[3] = {&bb, &gb, &rb};
  for (int c = 0; c < 3; ++c) {
    Bytes expected(18 * 2);
    const Bytes px = bytesOf(ch[c]);
    ASSERT_NE(pixel2bin(px.data(), 24, 6, 0x81, expected.data()), nullptr);
    EXPECT_EQ(*outs[c], expected) << c;
  }
}

}  // namespace
