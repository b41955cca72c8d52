// The image gate: the families masks come in load as OpenCV decodes them,
// whatever their names; files whose decode the gate cannot bound, or that
// claim more than it allows, are refused before anything is decoded, with
// the caller's buffers untouched.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <filesystem>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "fixtures.h"
#include "hostile_images.h"
#include "image_file.h"
#include "image_formats/formats.h"
#include "refusal.h"
#include "zel_dll.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kW = 64, kH = 48;

Bytes bytesOf(const cv::Mat &m) {
  Bytes b;
  for (int y = 0; y < m.rows; ++y) b.insert(b.end(), m.ptr(y), m.ptr(y) + m.cols * m.elemSize());
  return b;
}

void copyFile(const std::string &from, const std::string &to) {
  fixtures::writeFile(to, fixtures::readFile(from));
}

// Picture content with every row different, colour for the colour families.
cv::Mat colourRamp() {
  cv::Mat bgr;
  cv::Mat planes[] = {fixtures::ramp(kW, kH), fixtures::ramp(kW, kH) * 2,
                      255 - fixtures::ramp(kW, kH)};
  cv::merge(planes, 3, bgr);
  return bgr;
}

// A gray TIFF stored on its side (48 x 64) with an orientation tag that
// turns it upright: OpenCV turns it into a copy of 64 x 48.
void writeTurnedTiff(const std::string &file) {
  TIFF *tiff = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kH);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kW);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kW);
  const cv::Mat side = fixtures::ramp(kH, kW);
  for (int y = 0; y < kW; ++y) {
    TIFFWriteScanline(tiff, const_cast<std::uint8_t *>(side.ptr(y)), static_cast<std::uint32_t>(y));
  }
  TIFFClose(tiff);
}

// A small gray TIFF whose one strip claims `rows` rows: OpenCV sizes its
// strip buffer by the claim, not by the picture. (libtiff writes no more
// rows than the picture has, so the tag is set in the bytes afterwards.)
Bytes tiffStripClaim(std::uint32_t rows) {
  TIFF *tiff = TIFFOpen("strip.tif", "w");
  EXPECT_NE(tiff, nullptr);
  if (tiff == nullptr) return {};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4000);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
  // Compressed: libtiff cuts a single uncompressed strip into smaller ones.
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  const std::vector<std::uint8_t> row(4000, 0x80);
  for (std::uint32_t y = 0; y < 8; ++y) {
    TIFFWriteScanline(tiff, const_cast<std::uint8_t *>(row.data()), y);
  }
  TIFFClose(tiff);
  Bytes b = fixtures::readFile("strip.tif");
  // The directory's entry for tag 278 (rows per strip): tag, type, count, value.
  const std::uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | std::uint32_t(b[7]) << 24;
  const unsigned entries = b[ifd] | b[ifd + 1] << 8;
  for (unsigned i = 0; i < entries; ++i) {
    std::uint8_t *e = &b[ifd + 2 + 12 * i];
    if ((e[0] | e[1] << 8) != 278) continue;
    e[2] = 4;  // LONG
    e[3] = 0;
    for (int k = 0; k < 4; ++k) e[8 + k] = static_cast<std::uint8_t>(rows >> (8 * k));
  }
  return b;
}

struct Family {
  const char *file;
  std::function<void(const std::string &)> make;
};

// The families of the masks: each made here, then compared with OpenCV's own
// decoding of the same file, which is how they loaded before the gate.
const std::vector<Family> &families() {
  static const std::vector<Family> table = {
      {"gray1.bmp",
       [](const std::string &f) { fixtures::writeGrayBmp(f, fixtures::ramp(kW, kH), 1); }},
      {"gray8.bmp",
       [](const std::string &f) { fixtures::writeGrayBmp(f, fixtures::ramp(kW, kH), 8); }},
      {"rle8.bmp",
       [](const std::string &f) {
         fixtures::writeGrayFreeImage(f, fixtures::ramp(kW, kH) / 64 * 64, 8, FIF_BMP,
                                      BMP_SAVE_RLE);
       }},
      {"colour24.bmp", [](const std::string &f) { cv::imwrite(f, colourRamp()); }},
      {"gray1.png",
       [](const std::string &f) {
         cv::imwrite(f, fixtures::ramp(kW, kH), {cv::IMWRITE_PNG_BILEVEL, 1});
       }},
      {"gray8.png", [](const std::string &f) { cv::imwrite(f, fixtures::ramp(kW, kH)); }},
      {"gray16.png",
       [](const std::string &f) {
         cv::Mat deep;
         fixtures::ramp(kW, kH).convertTo(deep, CV_16U, 257.0);
         cv::imwrite(f, deep);
       }},
      {"colour.png", [](const std::string &f) { cv::imwrite(f, colourRamp()); }},
      {"gray1.tif",
       [](const std::string &f) {
         fixtures::writeGrayFreeImage(f, fixtures::ramp(kW, kH), 1, FIF_TIFF, TIFF_NONE);
       }},
      {"g4.tif",
       [](const std::string &f) {
         fixtures::writeGrayFreeImage(f, fixtures::ramp(kW, kH), 1, FIF_TIFF, TIFF_CCITTFAX4);
       }},
      {"lzw8.tif",
       [](const std::string &f) {
         fixtures::writeGrayFreeImage(f, fixtures::ramp(kW, kH), 8, FIF_TIFF, TIFF_LZW);
       }},
      {"turned.tif", writeTurnedTiff},
      {"zip8.tif",
       [](const std::string &f) {
         fixtures::writeGrayFreeImage(f, fixtures::ramp(kW, kH), 8, FIF_TIFF, TIFF_ADOBE_DEFLATE);
       }},
      {"baseline.jpg", [](const std::string &f) { cv::imwrite(f, colourRamp()); }},
      {"progressive.jpg",
       [](const std::string &f) {
         cv::imwrite(f, fixtures::ramp(kW, kH), {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
       }},
      {"raw.pbm",
       [](const std::string &f) {
         cv::imwrite(f, fixtures::ramp(kW, kH) > 100, {cv::IMWRITE_PXM_BINARY, 1});
       }},
      {"raw.pgm", [](const std::string &f) { cv::imwrite(f, fixtures::ramp(kW, kH)); }},
      {"ascii.pgm",
       [](const std::string &f) {
         cv::imwrite(f, fixtures::ramp(kW, kH), {cv::IMWRITE_PXM_BINARY, 0});
       }},
      // OpenCV ends a header comment at CR as well as at LF.
      {"cr_comment.pgm",
       [](const std::string &f) {
         const std::string head = "P5\n# made here\r64 48\n255\n";
         Bytes b(head.begin(), head.end());
         const Bytes px = bytesOf(fixtures::ramp(kW, kH));
         b.insert(b.end(), px.begin(), px.end());
         fixtures::writeFile(f, b);
       }},
      {"lossless.webp",
       [](const std::string &f) {
         cv::imwrite(f, colourRamp(), {cv::IMWRITE_WEBP_QUALITY, 101});
       }},
      // Other formats under a mask's name: the bytes decide.
      {"png_named.bmp",
       [](const std::string &f) {
         cv::imwrite("named.png", fixtures::ramp(kW, kH));
         copyFile("named.png", f);
       }},
      {"tiff_named.bmp",
       [](const std::string &f) {
         fixtures::writeGrayFreeImage("named.tif", fixtures::ramp(kW, kH), 8, FIF_TIFF, TIFF_LZW);
         copyFile("named.tif", f);
       }},
      {"jpeg_named.bmp",
       [](const std::string &f) {
         cv::imwrite("named.jpg", colourRamp());
         copyFile("named.jpg", f);
       }},
  };
  return table;
}

TEST(ImageGate, EveryFamilyLoadsAsOpenCvDecodesIt) {
  for (const Family &family : families()) {
    SCOPED_TRACE(family.file);
    family.make(family.file);
    ASSERT_TRUE(fixtures::exists(family.file));

    cv::Mat gray = cv::imread(family.file, cv::IMREAD_ANYDEPTH);
    ASSERT_FALSE(gray.empty());
    ASSERT_EQ(gray.size(), cv::Size(kW, kH));
    if (gray.depth() == CV_16U) gray.convertTo(gray, CV_8U, 255.0 / 65535.0);
    Bytes out(kW * kH, 0x5A);
    ASSERT_EQ(GetGrayPixelFormat(family.file, kW, kH, out.data()), out.data());
    EXPECT_EQ(out, bytesOf(gray));

    cv::Mat bgr = cv::imread(family.file, cv::IMREAD_COLOR);
    cv::Mat channels[3];
    cv::split(bgr, channels);
    Bytes r(kW * kH), g(kW * kH), b(kW * kH);
    ASSERT_TRUE(GetRGBPixelFormat(family.file, kW, kH, r.data(), g.data(), b.data()));
    EXPECT_EQ(b, bytesOf(channels[0]));
    EXPECT_EQ(g, bytesOf(channels[1]));
    EXPECT_EQ(r, bytesOf(channels[2]));
  }
}

// The header the gate reads is the decoder's: format, size and depth.
TEST(ImageGate, HeadersAreReadAsTheirDecodersReadThem) {
  const struct {
    const char *file;
    zel::images::ImageFormat format;
    int depth;
  } cases[] = {
      {"gray1.bmp", zel::images::ImageFormat::Bmp, CV_8U},
      {"gray16.png", zel::images::ImageFormat::Png, CV_16U},
      {"g4.tif", zel::images::ImageFormat::Tiff, CV_8U},
      {"progressive.jpg", zel::images::ImageFormat::Jpeg, CV_8U},
      {"cr_comment.pgm", zel::images::ImageFormat::Pxm, CV_8U},
      {"lossless.webp", zel::images::ImageFormat::WebP, CV_8U},
      {"jpeg_named.bmp", zel::images::ImageFormat::Jpeg, CV_8U},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    for (const Family &family : families()) {
      if (std::string(family.file) == c.file) family.make(c.file);
    }
    const std::optional<zel::images::FileBytes> bytes = zel::images::readFileBytes(c.file);
    ASSERT_TRUE(bytes);
    const std::optional<zel::images::ImageHeader> h =
        zel::images::readHeader(bytes->data(), bytes->size());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->format, c.format);
    EXPECT_EQ(h->width, std::uint32_t(kW));
    EXPECT_EQ(h->height, std::uint32_t(kH));
    EXPECT_EQ(h->depth, c.depth);
  }
}

// Files that cost seconds and gigabytes before: each reader refuses them
// and writes nothing.
TEST(ImageGate, UnboundedOrOversizedDecodesAreRefusedUntouched) {
  const Bytes strip = tiffStripClaim(100000);
  const struct {
    const char *file;
    hostile::Bytes bytes;
  } cases[] = {
      {"exr_stub.bmp", hostile::exrStub()},
      // "P5#" is no PxM to OpenCV; the DICOM body after it would decode.
      {"pgm_dicom.bmp", hostile::pgmWithDicom(2000)},
      {"pbm_cr_comment.bmp", hostile::pbmCrComment(4096)},
      {"jpeg_30000.bmp", hostile::jpegClaim(30000, 30000, 1, true)},
      {"jpeg_cmyk_8192.bmp", hostile::jpegClaim(8192, 8192, 4, true)},
      {"jpeg_baseline_30000.bmp", hostile::jpegClaim(30000, 30000, 3, false)},
      {"jpeg_scans.bmp", hostile::jpegManyScans(1000, 1000, 20000)},
      {"bmp_16384.bmp", hostile::bmpRle8Claim(16384, 16384, 118)},
      {"bmp_top_down.bmp", hostile::bmpRle8Claim(8192, -8193)},
      {"tiff_strip.bmp", strip},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    hostile::write(c.file, c.bytes);
    refusal::expectEveryReaderRefuses(c.file);
  }
}

// The budget counts bytes: a picture the gray loader takes is too large in
// colour; a progressive JPEG pays for its coefficients.
TEST(ImageGate, TheBudgetCountsWhatTheDecodeAllocates) {
  hostile::write("edge_rle.bmp", hostile::bmpRle8Claim(8192, -8192));
  hostile::write("edge_jpeg.bmp", hostile::jpegClaim(5000, 5000, 1, true));
  for (const char *file : {"edge_rle.bmp", "edge_jpeg.bmp"}) {
    SCOPED_TRACE(file);
    Bytes out(1920 / 8 * 1080), r(64 * 8, 0x5A), g(64 * 8, 0x5A), b(64 * 8, 0x5A);
    EXPECT_EQ(GetGrayBinFormat(file, 1920, 1080, 0x80, out.data()), out.data());
    EXPECT_FALSE(GetRGBPixelFormat(file, 64, 8, r.data(), g.data(), b.data()));
    EXPECT_EQ(r, Bytes(r.size(), 0x5A));
  }
  // The same gray JPEG as a baseline one needs no coefficient buffers.
  const std::optional<zel::images::ImageHeader> progressive = [] {
    const hostile::Bytes j = hostile::jpegClaim(4096, 4096, 1, true);
    return zel::images::readHeader(j.data(), j.size());
  }();
  const std::optional<zel::images::ImageHeader> baseline = [] {
    const hostile::Bytes j = hostile::jpegClaim(4096, 4096, 1, false);
    return zel::images::readHeader(j.data(), j.size());
  }();
  ASSERT_TRUE(progressive && baseline);
  EXPECT_EQ(progressive->workBytes - baseline->workBytes, 512u * 512 * 128);
}

// The file is opened once and must be a regular file there: a FIFO in its
// place neither blocks nor loads.
TEST(ImageGate, OnlyRegularFilesAreRead) {
  fixtures::removeAll("fifo.bmp");
  ASSERT_EQ(mkfifo("fifo.bmp", 0600), 0);
  Bytes out(64 * 8, 0x5A);
  EXPECT_EQ(GetGrayPixelFormat("fifo.bmp", 64, 8, out.data()), nullptr);
  EXPECT_FALSE(zel::images::readFileBytes("fifo.bmp"));
  fixtures::removeAll("fifo.bmp");
}

}  // namespace

// The header readers mirror one OpenCV's decoders (their order, signatures
// and header rules). Another OpenCV may choose or read differently: review
// zel_dll/image_formats/ against it, then move the pin.
TEST(ImageGate, MirrorsTheOpenCvItIsBuiltWith) {
  EXPECT_EQ(CV_VERSION_MAJOR, zel::images::formats::kMirroredOpenCvMajor);
  EXPECT_EQ(CV_VERSION_MINOR, zel::images::formats::kMirroredOpenCvMinor);
}
