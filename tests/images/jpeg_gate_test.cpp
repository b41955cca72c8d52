// JPEG in the image gate: a file is weighed by walking its markers as libjpeg
// does (common/jpeg_scans), so that the scans libjpeg decodes, and only
// those, are counted, each by the coefficients it visits. Ordinary JPEGs of
// every coding load as OpenCV decodes them; files whose scans cost seconds
// are refused before anything is decoded.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "fixtures.h"
#include "hostile_images.h"
#include "hostile_jpeg.h"
#include "image_file.h"
#include "jpeg_scans.h"
#include "refusal.h"
#include "zel_dll.h"

namespace {

using hostile::Bytes;
using hostile::JpegCoding;

Bytes bytesOf(const cv::Mat &m) {
  Bytes b;
  for (int y = 0; y < m.rows; ++y) b.insert(b.end(), m.ptr(y), m.ptr(y) + m.cols * m.elemSize());
  return b;
}

std::optional<jpeg_scans::Layout> weigh(const Bytes &b) {
  return jpeg_scans::weigh(b.data(), b.size());
}

// Position of the marker FF `marker` at a segment boundary of a file libjpeg
// wrote (segments only before it).
std::size_t segmentAt(const Bytes &b, std::uint8_t marker) {
  std::size_t i = 2;
  while (i + 3 < b.size() && b[i + 1] != marker) i += 2 + (std::size_t(b[i + 2]) << 8 | b[i + 3]);
  return i;
}

struct Ordinary {
  const char *name;
  int width, height, components;
  JpegCoding coding;
  int restartInterval;
  bool multiScan;
};

const std::vector<Ordinary> &ordinary() {
  static const std::vector<Ordinary> table = {
      {"baseline gray", 320, 240, 1, JpegCoding::Baseline, 0, false},
      {"baseline colour 4:2:0, odd size", 333, 211, 3, JpegCoding::Baseline, 0, false},
      {"progressive gray", 320, 240, 1, JpegCoding::Progressive, 0, true},
      {"progressive colour", 333, 211, 3, JpegCoding::Progressive, 0, true},
      {"arithmetic gray", 320, 240, 1, JpegCoding::Arithmetic, 0, false},
      {"arithmetic progressive colour", 333, 211, 3, JpegCoding::ArithmeticProgressive, 0, true},
      {"one scan a component", 320, 240, 3, JpegCoding::NonInterleaved, 0, true},
      {"baseline, a restart every MCU", 320, 240, 3, JpegCoding::Baseline, 1, false},
      {"progressive, a restart every MCU", 320, 240, 1, JpegCoding::Progressive, 1, true},
  };
  return table;
}

// Each coding libjpeg writes: weighed with libjpeg's own frame (the gate
// checks it against libjpeg's header) and decoded by every reader as OpenCV
// decodes it.
TEST(JpegGate, OrdinaryJpegsLoadAsOpenCvDecodesThem) {
  for (const Ordinary &o : ordinary()) {
    SCOPED_TRACE(o.name);
    const Bytes jpeg =
        hostile::jpegEncoded(o.width, o.height, o.components, o.coding, o.restartInterval);
    const auto layout = weigh(jpeg);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->multiScan, o.multiScan);
    EXPECT_LT(layout->work, jpeg_scans::kMaxWork / 10);
    ASSERT_TRUE(zel::images::readHeader(jpeg.data(), jpeg.size()));

    const char *file = "ordinary.jpg";
    hostile::write(file, jpeg);
    const int w = o.width, h = o.height;
    const cv::Mat gray = cv::imread(file, cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(gray.size(), cv::Size(w, h));
    Bytes out(std::size_t(w) * h, 0x5A);
    ASSERT_EQ(GetGrayPixelFormat(file, w, h, out.data()), out.data());
    EXPECT_EQ(out, bytesOf(gray));

    cv::Mat channels[3];
    cv::split(cv::imread(file, cv::IMREAD_COLOR), channels);
    Bytes r(out.size()), g(out.size()), b(out.size());
    ASSERT_TRUE(GetRGBPixelFormat(file, w, h, r.data(), g.data(), b.data()));
    EXPECT_EQ(b, bytesOf(channels[0]));
    EXPECT_EQ(g, bytesOf(channels[1]));
    EXPECT_EQ(r, bytesOf(channels[2]));
  }
}

// The scans are libjpeg's: FF DA bytes inside a segment start none, and a
// single-scan file ends at its first scan. The blocks are libjpeg's, padded
// to whole MCUs.
TEST(JpegGate, OnlyTheScansLibjpegDecodesAreCounted) {
  const Bytes baseline = hostile::jpegEncoded(320, 240, 3, JpegCoding::Baseline);
  const Bytes inApp = hostile::jpegWithScanBytesInApp(baseline, 100000);
  const auto layout = weigh(inApp);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->scans, 1u);
  EXPECT_FALSE(layout->multiScan);
  // 4:2:0: luma in 16 x 16 MCUs (20 x 15 of them), each chroma one block a MCU.
  EXPECT_EQ(layout->blocks, 40u * 30 + 2 * 20 * 15);
  hostile::write("scan_bytes_in_app.jpg", inApp);
  Bytes out(320 * 240, 0x5A);
  EXPECT_EQ(GetGrayPixelFormat("scan_bytes_in_app.jpg", 320, 240, out.data()), out.data());

  const auto progressive = weigh(hostile::jpegEncoded(320, 240, 3, JpegCoding::Progressive));
  ASSERT_TRUE(progressive);
  EXPECT_EQ(progressive->scans, 10u);  // libjpeg's simple progression for YCbCr
}

// What cannot be weighed is refused: processes libjpeg does not decode,
// markers it refuses, broken segments, scans it would stop at, too many.
TEST(JpegGate, WhatCannotBeWeighedIsRefused) {
  const Bytes good = hostile::jpegEncoded(64, 48, 1, JpegCoding::Progressive);
  ASSERT_TRUE(weigh(good));
  const std::size_t sof = segmentAt(good, 0xC2), sos = segmentAt(good, 0xDA);
  const auto changed = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  const auto inserted = [&](std::size_t at, const Bytes &bytes) {
    Bytes b = good;
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
    return b;
  };
  Bytes twoScans = good;  // a first scan with Ss 0 and Se 5
  twoScans[sos + 4 + 2 * good[sos + 4] + 2] = 5;
  const struct {
    const char *name;
    Bytes bytes;
  } cases[] = {
      {"lossless", changed(sof + 1, 0xC3)},
      {"hierarchical", changed(sof + 1, 0xC5)},
      {"arithmetic lossless", changed(sof + 1, 0xCB)},
      {"12-bit", changed(sof + 4, 12)},
      {"no height", changed(sof + 6, 0)},
      {"sampling factor 0", changed(sof + 11, 0x01)},
      {"unknown marker", inserted(2, {0xFF, 0x02, 0x00, 0x02})},
      {"segment length 1", inserted(2, {0xFF, 0xE1, 0x00, 0x01})},
      {"segment past the end",
       Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(sof + 6))},
      {"second SOI", inserted(2, {0xFF, 0xD8})},
      {"scan before the frame",
       inserted(2, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00})},
      {"scan of an unknown component", changed(sos + 5, 9)},
      {"DC scan reaching into AC", twoScans},
      {"no scan", Bytes{0xFF, 0xD8, 0xFF, 0xD9}},
      {"no SOI", Bytes(good.begin() + 2, good.end())},
      {"1001 scans", hostile::jpegRefinementScans(64, 48, 1001, true)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(weigh(c.bytes));
    EXPECT_FALSE(zel::images::readHeader(c.bytes.data(), c.bytes.size()));
  }
  EXPECT_TRUE(weigh(hostile::jpegRefinementScans(64, 48, 1000, true)));
}

// The work follows what the decoder does: a refinement scan weighs 63
// coefficients a block, arithmetic coding more than Huffman for the same
// scans, restart markers a fresh decode each (without DRI they end the data).
TEST(JpegGate, ScansWeighTheCoefficientsTheyVisit) {
  const auto huffman3 = weigh(hostile::jpegRefinementScans(2048, 2048, 3, false));
  const auto huffman9 = weigh(hostile::jpegRefinementScans(2048, 2048, 9, false));
  const auto arithmetic9 = weigh(hostile::jpegRefinementScans(2048, 2048, 9, true));
  ASSERT_TRUE(huffman3 && huffman9 && arithmetic9);
  const std::uint64_t visits = 6ull * 256 * 256 * 63;  // six more refinement scans
  EXPECT_GE(huffman9->work - huffman3->work, visits);
  EXPECT_GT(arithmetic9->work, huffman9->work);

  Bytes restarts = hostile::jpegRestartEveryBlock(512, 512, 4);
  const auto withDri = weigh(restarts);
  const std::size_t dri = segmentAt(restarts, 0xDD);
  restarts[dri + 5] = 0;  // restart interval 0
  const auto withoutDri = weigh(restarts);
  ASSERT_TRUE(withDri && withoutDri);
  EXPECT_GE(withDri->work - withoutDri->work, 4ull * 64 * 64 * 63);
}

// The files of the issue, and ones like them: each reader refuses them
// before decoding, its output untouched.
TEST(JpegGate, CostlyScansAreRefusedUntouched) {
  const struct {
    const char *file;
    hostile::Bytes bytes;
  } cases[] = {
      {"arithmetic_5700.bmp", hostile::jpegArithmeticClaim(5700, 5700, 3)},
      {"arithmetic_66_refinements.bmp", hostile::jpegRefinementScans(5700, 5700, 66, true)},
      {"huffman_66_refinements.bmp", hostile::jpegRefinementScans(5700, 5700, 66, false)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_LT(c.bytes.size(), std::size_t(1) << 20);
    const auto layout = weigh(c.bytes);
    ASSERT_TRUE(layout);
    EXPECT_GT(layout->work, jpeg_scans::kMaxWork);
    hostile::write(c.file, c.bytes);
    refusal::expectEveryReaderRefuses(c.file);
  }
}

// Large gray masks within the memory budget still load: baseline at 7900 x
// 7900, progressive at 5600 x 5600 (its coefficient buffer is twice the
// picture), a few refinement scans of a large picture, a restart every block.
TEST(JpegGate, LargeMasksStillLoad) {
  const struct {
    const char *file;
    hostile::Bytes bytes;
  } cases[] = {
      {"baseline_7900.jpg", hostile::jpegClaim(7900, 7900, 1, false)},
      {"progressive_5600.jpg", hostile::jpegClaim(5600, 5600, 1, true)},
      {"refinements_4096.jpg", hostile::jpegRefinementScans(4096, 4096, 8, false)},
      {"restart_every_block.jpg", hostile::jpegRestartEveryBlock(2048, 2048, 6)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    hostile::write(c.file, c.bytes);
    Bytes out(1920 / 8 * 1080);
    EXPECT_EQ(GetGrayBinFormat(c.file, 1920, 1080, 0x80, out.data()), out.data());
  }
}

}  // namespace
