// TIFFs through the gate: every layout a mask comes in loads as OpenCV
// decodes the file itself, pixel for pixel; the decoder sees a copy whose
// directory holds only the tags that change the pixels, so that tags,
// strips and tiles cost no more than the picture.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "fixtures.h"
#include "hostile_tiff.h"
#include "image_file.h"
#include "image_formats/tiff_directory.h"
#include "zel_dll.h"

namespace {

using hostile::Bytes;
using hostile::TiffPicture;
namespace tiff = zel::images::formats::tiff;

cv::Mat openCvDecode(const Bytes &bytes, int flags) {
  return cv::imdecode(
      cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<std::uint8_t *>(bytes.data())),
      flags);
}

bool same(const cv::Mat &a, const cv::Mat &b) {
  return a.size() == b.size() && a.type() == b.type() &&
         (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

TiffPicture picture(int bits, int samples, int compression) {
  TiffPicture p;
  p.bits = bits;
  p.samples = samples;
  p.compression = compression;
  return p;
}

struct Layout {
  const char *name;
  TiffPicture picture;
};

std::vector<Layout> layouts() {
  std::vector<Layout> table = {
      {"gray1 none", picture(1, 1, COMPRESSION_NONE)},
      {"gray1 CCITT RLE", picture(1, 1, COMPRESSION_CCITTRLE)},
      {"gray1 G3", picture(1, 1, COMPRESSION_CCITTFAX3)},
      {"gray1 G4", picture(1, 1, COMPRESSION_CCITTFAX4)},
      {"gray1 PackBits", picture(1, 1, COMPRESSION_PACKBITS)},
      {"gray8 none", picture(8, 1, COMPRESSION_NONE)},
      {"gray8 LZW", picture(8, 1, COMPRESSION_LZW)},
      {"gray8 PackBits", picture(8, 1, COMPRESSION_PACKBITS)},
      {"gray8 Adobe deflate", picture(8, 1, COMPRESSION_ADOBE_DEFLATE)},
      {"gray8 deflate", picture(8, 1, COMPRESSION_DEFLATE)},
      {"gray16 none", picture(16, 1, COMPRESSION_NONE)},
      {"gray16 deflate", picture(16, 1, COMPRESSION_ADOBE_DEFLATE)},
      {"rgb8 LZW", picture(8, 3, COMPRESSION_LZW)},
      {"rgb16 none", picture(16, 3, COMPRESSION_NONE)},
  };
  TiffPicture p = picture(8, 1, COMPRESSION_LZW);
  p.predictor = 2;
  table.push_back({"gray8 LZW predictor", p});
  p = picture(8, 1, COMPRESSION_NONE);
  p.rowsPerStrip = 1;
  table.push_back({"gray8 row strips", p});
  p.rowsPerStrip = 5;  // the last strip short
  table.push_back({"gray8 five-row strips", p});
  p = picture(8, 1, COMPRESSION_ADOBE_DEFLATE);
  p.tileWidth = p.tileHeight = 16;
  table.push_back({"gray8 tiles", p});
  p = picture(8, 3, COMPRESSION_NONE);
  p.separatePlanes = true;
  table.push_back({"rgb8 planes", p});
  p = picture(16, 1, COMPRESSION_LZW);
  p.bigEndian = true;
  table.push_back({"gray16 big-endian", p});
  p = picture(8, 1, COMPRESSION_ADOBE_DEFLATE);
  p.bigTiff = true;
  table.push_back({"gray8 BigTIFF", p});
  p.bigEndian = true;
  p.tileWidth = p.tileHeight = 16;
  table.push_back({"gray8 BigTIFF big-endian tiles", p});
  for (int photometric : {PHOTOMETRIC_YCBCR, PHOTOMETRIC_CIELAB}) {
    p = picture(8, 3, COMPRESSION_LZW);
    p.photometric = photometric;
    table.push_back({photometric == PHOTOMETRIC_YCBCR ? "YCbCr LZW" : "L*a*b* LZW", p});
  }
  for (int orientation = 2; orientation <= 4; ++orientation) {
    p = picture(8, 1, COMPRESSION_NONE);
    p.orientation = orientation;
    table.push_back({"gray8 flipped", p});
    p.bits = 16;
    table.push_back({"gray16 flipped", p});
  }
  return table;
}

TEST(TiffGate, EveryLayoutDecodesAsOpenCvDecodesTheFile) {
  for (const Layout &layout : layouts()) {
    SCOPED_TRACE(layout.name);
    const Bytes file = hostile::tiffPicture(layout.picture);
    for (int flags : {cv::IMREAD_ANYDEPTH, cv::IMREAD_COLOR, cv::IMREAD_UNCHANGED}) {
      SCOPED_TRACE(flags);
      const cv::Mat expected = openCvDecode(file, flags);
      ASSERT_FALSE(expected.empty());
      cv::Mat got;
      ASSERT_TRUE(zel::images::decodeImage(file, flags, got));
      EXPECT_TRUE(same(got, expected));
    }
    // The copy keeps the layout's tags and nothing else changes.
    const std::optional<Bytes> copy = tiff::decodableCopy(file.data(), file.size());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(std::equal(file.begin() + 16, file.end(), copy->begin() + 16));
  }
}

// Orientations 5 to 8 lie on their side: OpenCV's decoder turns them in
// every read, also the unchanged one of the numbered copies.
TEST(TiffGate, TurnedPicturesLoadInEveryRead) {
  for (int bits : {8, 16}) {
    for (int orientation = 5; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::to_string(bits) + " bits, orientation " + std::to_string(orientation));
      TiffPicture p = picture(bits, 1, COMPRESSION_LZW);
      p.width = 48;
      p.height = 64;
      p.orientation = orientation;
      const Bytes file = hostile::tiffPicture(p);
      const std::optional<zel::images::ImageHeader> h =
          zel::images::readHeader(file.data(), file.size());
      ASSERT_TRUE(h);
      EXPECT_TRUE(h->turns);
      for (int flags : {int(cv::IMREAD_ANYDEPTH), int(cv::IMREAD_COLOR), int(cv::IMREAD_UNCHANGED),
                        cv::IMREAD_ANYDEPTH | cv::IMREAD_IGNORE_ORIENTATION}) {
        SCOPED_TRACE(flags);
        const cv::Mat expected = openCvDecode(file, flags);
        ASSERT_EQ(expected.size(), cv::Size(64, 48));
        cv::Mat got;
        ASSERT_TRUE(zel::images::decodeImage(file, flags, got));
        EXPECT_TRUE(same(got, expected));
      }
      fixtures::writeFile("turned_on_side.tif", file);
      Bytes gray(64 * 48, 0x5A), r(gray), g(gray), b(gray);
      EXPECT_EQ(GetGrayPixelFormat("turned_on_side.tif", 64, 48, gray.data()), gray.data());
      EXPECT_TRUE(GetRGBPixelFormat("turned_on_side.tif", 64, 48, r.data(), g.data(), b.data()));
    }
  }
  // Upright ones are neither expected to turn nor charged for it.
  const Bytes upright = hostile::tiffPicture(picture(8, 1, COMPRESSION_NONE));
  const std::optional<zel::images::ImageHeader> h =
      zel::images::readHeader(upright.data(), upright.size());
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->turns);
  EXPECT_EQ(*zel::images::readCost(*h, cv::IMREAD_UNCHANGED, upright.size()),
            *zel::images::readCost(*h, cv::IMREAD_ANYDEPTH, upright.size()));
}

// Directories that cost libtiff seconds and gigabytes, or strips and tiles
// by the hundred thousand: refused, or loaded at the cost of the picture.
TEST(TiffGate, DirectoriesCostNoMoreThanThePicture) {
  TiffPicture lab = picture(8, 3, COMPRESSION_ADOBE_DEFLATE);
  lab.photometric = PHOTOMETRIC_CIELAB;
  lab.width = 8;
  lab.height = tiff::kMaxLabStrips;
  lab.rowsPerStrip = 1;
  const Bytes labMost = hostile::tiffPicture(lab);
  lab.height += 1;
  const Bytes labPast = hostile::tiffPicture(lab);
  const struct {
    const char *name;
    Bytes file;
    bool loads;
  } cases[] = {
      // Only the picture's nine tags reach libtiff.
      {"1,000 tags on one blob", hostile::tiffSharedBlobTags(1000, 900000), true},
      // Byte counts past the strips are never read.
      {"byte counts past the strips", hostile::tiffHugeCount(279, 4, 0x40000000), true},
      {"bits per sample claiming 2^30", hostile::tiffHugeCount(258, 3, 0x40000000), false},
      {"colour map claiming 2^30", hostile::tiffHugeCount(320, 3, 0x40000000), false},
      {"a strip past the end of the file", hostile::tiffHugeCount(273, 4, 2), false},
      {"65536 strips", hostile::tiffSharedRowStrips(64, tiff::kMaxStrips), true},
      {"65537 strips", hostile::tiffSharedRowStrips(64, tiff::kMaxStrips + 1), false},
      {"65536 tiles", hostile::tiffSharedTiles(4096, 4096, 16), true},
      {"66049 tiles", hostile::tiffSharedTiles(4112, 4112, 16), false},
      // Each strip of CIE L*a*b* builds its conversion tables anew.
      {"1024 strips of L*a*b*", labMost, true},
      {"1025 strips of L*a*b*", labPast, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::writeFile("directory.tif", c.file);
    Bytes out(64 * 48, 0x5A);
    const bool loaded = GetGrayPixelFormat("directory.tif", 64, 48, out.data()) != nullptr;
    EXPECT_EQ(loaded, c.loads);
    if (!loaded) {
      EXPECT_EQ(out, Bytes(out.size(), 0x5A));
    }
    if (!c.loads) continue;
    const std::optional<Bytes> copy = tiff::decodableCopy(c.file.data(), c.file.size());
    ASSERT_TRUE(copy);
    const std::optional<tiff::Directory> d = tiff::readFirstDirectory(copy->data(), copy->size());
    ASSERT_TRUE(d);
    EXPECT_LE(d->entries.size(), 10u);
  }
  // The shared blob's picture itself is intact.
  fixtures::writeFile("blob.tif", hostile::tiffSharedBlobTags(1000, 900000));
  Bytes out(8 * 8, 0);
  ASSERT_EQ(GetGrayPixelFormat("blob.tif", 8, 8, out.data()), out.data());
  EXPECT_EQ(out, Bytes(out.size(), 0x80));
}

// The costlier conversions of libtiff's RGBA reader admit fewer pixels:
// CIE L*a*b* eight times fewer than gray.
TEST(TiffGate, CostlierConversionsAdmitFewerPixels) {
  TiffPicture lab = picture(8, 3, COMPRESSION_ADOBE_DEFLATE);
  lab.photometric = PHOTOMETRIC_CIELAB;
  lab.fill = hostile::TiffFill::Zero;
  lab.rowsPerStrip = 16;
  lab.width = lab.height = 2896;  // 8 x 2896^2 is just within 8192^2
  const Bytes most = hostile::tiffPicture(lab);
  EXPECT_TRUE(zel::images::readHeader(most.data(), most.size()));
  lab.width = lab.height = 2897;
  const Bytes past = hostile::tiffPicture(lab);
  EXPECT_FALSE(zel::images::readHeader(past.data(), past.size()));
}

// The walker stays within the bytes: every cut of a file is read or
// refused, never read past.
TEST(TiffGate, TheWalkerStaysWithinTheBytes) {
  TiffPicture p = picture(8, 3, COMPRESSION_LZW);
  p.bigTiff = true;
  for (const Bytes &file :
       {hostile::tiffPicture(picture(8, 1, COMPRESSION_NONE)), hostile::tiffPicture(p)}) {
    for (std::size_t n = 0; n < file.size(); ++n) {
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
      (void)tiff::decodableCopy(cut.data(), cut.size());
    }
    const std::optional<tiff::Directory> d = tiff::readFirstDirectory(file.data(), file.size());
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->entries.empty());
  }
}

}  // namespace
