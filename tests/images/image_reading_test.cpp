// Ordinary masks through the decoder process: every family, layout, coding,
// depth and orientation they come in loads byte for byte as cv::imread in
// this process reads the same file, whatever its name; files imread refuses
// (cut, damaged) every reader refuses untouched.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "fixtures.h"
#include "hostile_core.h"
#include "hostile_images.h"
#include "hostile_jpeg.h"
#include "hostile_png.h"
#include "hostile_tiff.h"
#include "image_file.h"
#include "reading.h"
#include "refusal.h"
#include "zel_dll.h"

namespace {

using hostile::Bytes;
using hostile::JpegCoding;
using hostile::TiffPicture;
using reading::bytesOf;
using reading::expectReadAsImread;

// Every family is drawn at 64 x 48. The turned TIFF is stored at 48 x 64 and is expected back at
// this size once it is turned upright.
constexpr int kW = 64, kH = 48;

// Picture content with every row different, colour for the colour families.
cv::Mat colourRamp(int width = kW, int height = kH) {
  // The three planes come from one ramp (as is, doubled, inverted) and are merged in OpenCV's B,
  // G, R order. The channels therefore differ from one another, and a reader that mixes up channel
  // order produces different bytes.
  cv::Mat bgr;
  cv::Mat planes[] = {fixtures::ramp(width, height), fixtures::ramp(width, height) * 2,
                      255 - fixtures::ramp(width, height)};
  cv::merge(planes, 3, bgr);
  return bgr;
}

// Copies the whole file under another name. The families use this to give a PNG, TIFF, JPEG or BMP
// a name whose extension does not match its bytes.
void copyFile(const std::string &from, const std::string &to) {
  fixtures::writeFile(to, fixtures::readFile(from));
}

// The decoder's result for `flags` is imread's, type and bytes.
void expectDecodedAsImread(const std::string &file, int flags) {
  // Tags any failure with the flag value, because each file is decoded under more than one flag
  // set.
  SCOPED_TRACE(testing::Message() << "flags " << flags);
  // imread is the reference. The ASSERT returns from this helper only, so a file imread cannot
  // read is reported and readImage is never compared against an empty Mat.
  const cv::Mat expected = cv::imread(file, flags);
  ASSERT_FALSE(expected.empty());
  // readImage's empty optional means it refused the file, which here counts as a failure.
  const std::optional<zel::images::Decoded> got = zel::images::readImage(file.c_str(), flags);
  ASSERT_TRUE(got);
  // Size and type are checked apart from the bytes, so a wrong shape or depth is reported as such
  // and not only as unequal byte vectors.
  EXPECT_EQ(got->image.size(), expected.size());
  EXPECT_EQ(got->image.type(), expected.type());
  EXPECT_EQ(bytesOf(got->image), bytesOf(expected));
}

void expectEveryReadAsImread(const std::string &file) {
  // First the library's readers are compared through the shared helper. Then the decoder itself is
  // compared under IMREAD_UNCHANGED and under IMREAD_ANYDEPTH | IMREAD_ANYCOLOR, so depth and
  // channel count kept as stored are compared too, not only 8-bit results.
  expectReadAsImread(file);
  for (int flags : {int(cv::IMREAD_UNCHANGED), int(cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR)}) {
    expectDecodedAsImread(file, flags);
  }
}

// A gray TIFF stored on its side (48 x 64) with an orientation tag that
// turns it upright.
void writeTurnedTiff(const std::string &file) {
  // Width and height are swapped, so the picture is stored as 48 x 64. Orientation RIGHTTOP turns
  // it into 64 x 48. The other fields keep their defaults: 8-bit gray ramp, compression 1.
  TiffPicture p;
  p.width = kH;
  p.height = kW;
  p.orientation = ORIENTATION_RIGHTTOP;
  fixtures::writeFile(file, hostile::tiffPicture(p));
}

// Takes the picture by value, so callers can pass a table entry or a temporary.
void writeTiff(const std::string &file, TiffPicture p) {
  fixtures::writeFile(file, hostile::tiffPicture(p));
}

// `file` is both the name shown in the trace and the path `make` writes to.
struct Family {
  const char *file;
  std::function<void(const std::string &)> make;
};

const std::vector<Family> &families() {
  // Built once on the first call. The table's order is the order in which the test writes and
  // checks the files.
  static const std::vector<Family> table = {
      {"gray1.bmp",
       [](const std::string &f) { fixtures::writeGrayBmp(f, fixtures::ramp(kW, kH), 1); }},
      {"gray4.bmp",
       [](const std::string &f) { fixtures::writeGrayBmp(f, fixtures::ramp(kW, kH), 4); }},
      {"gray8.bmp",
       [](const std::string &f) { fixtures::writeGrayBmp(f, fixtures::ramp(kW, kH), 8); }},
      {"rle8.bmp",
       [](const std::string &f) {
         // Dividing and multiplying by 64 leaves only a few gray levels, so rows become long runs
         // for the RLE8 encoder.
         fixtures::writeGrayFreeImage(f, fixtures::ramp(kW, kH) / 64 * 64, 8, FIF_BMP,
                                      BMP_SAVE_RLE);
       }},
      {"colour24.bmp", [](const std::string &f) { cv::imwrite(f, colourRamp()); }},
      {"gray1.png",
       [](const std::string &f) {
         // The bilevel flag makes OpenCV write a 1-bit gray PNG.
         cv::imwrite(f, fixtures::ramp(kW, kH), {cv::IMWRITE_PNG_BILEVEL, 1});
       }},
      {"gray8.png", [](const std::string &f) { cv::imwrite(f, fixtures::ramp(kW, kH)); }},
      {"gray16.png",
       [](const std::string &f) {
         cv::Mat deep;
         // A factor of 257 spreads 0..255 over the whole 16-bit range: 255 becomes 65535 and 128
         // becomes 32896.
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
      // cv::imdecode refuses these where cv::imread reads them.
      {"tiles16.tif",
       [](const std::string &f) {
         TiffPicture p;
         // 16 x 16 tiles fit 64 x 48 exactly: 4 across and 3 down, 12 tiles.
         p.tileWidth = p.tileHeight = 16;
         writeTiff(f, p);
       }},
      {"tiles48_colour.tif",
       [](const std::string &f) {
         TiffPicture p;
         p.width = 100;
         p.height = 60;
         p.samples = 3;
         // 48 x 48 tiles do not fit 100 x 60. That gives 3 tiles across and 2 down, and the right
         // and bottom tiles reach past the picture's edge, because TIFF tiles are always full
         // size.
         p.tileWidth = p.tileHeight = 48;
         writeTiff(f, p);
       }},
      {"baseline.jpg", [](const std::string &f) { cv::imwrite(f, colourRamp()); }},
      {"progressive.jpg",
       [](const std::string &f) {
         cv::imwrite(f, fixtures::ramp(kW, kH), {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
       }},
      {"arithmetic.jpg",
       [](const std::string &f) {
         // Built by the hostile JPEG writer with arithmetic coding, 3 components, at the families'
         // size.
         hostile::write(f, hostile::jpegEncoded(kW, kH, 3, JpegCoding::Arithmetic));
       }},
      {"raw.pbm",
       [](const std::string &f) {
         // Thresholding the ramp gives a mask of 0 and 255, which is written as binary PBM.
         cv::imwrite(f, fixtures::ramp(kW, kH) > 100, {cv::IMWRITE_PXM_BINARY, 1});
       }},
      {"raw.pgm", [](const std::string &f) { cv::imwrite(f, fixtures::ramp(kW, kH)); }},
      {"ascii.pgm",
       [](const std::string &f) {
         // Binary off makes OpenCV write the gray picture as ASCII text.
         cv::imwrite(f, fixtures::ramp(kW, kH), {cv::IMWRITE_PXM_BINARY, 0});
       }},
      // OpenCV ends a header comment at CR as well as at LF.
      {"cr_comment.pgm",
       [](const std::string &f) {
         // The CR ends the comment, so "64 48" must be read as the size and 255 as the maximum
         // value. The raw pixel rows follow straight after.
         const std::string head = "P5\n# made here\r64 48\n255\n";
         Bytes b(head.begin(), head.end());
         const Bytes px = bytesOf(fixtures::ramp(kW, kH));
         b.insert(b.end(), px.begin(), px.end());
         fixtures::writeFile(f, b);
       }},
      {"lossless.webp",
       [](const std::string &f) {
         // OpenCV writes lossless WebP when the quality is above 100.
         cv::imwrite(f, colourRamp(), {cv::IMWRITE_WEBP_QUALITY, 101});
       }},
      {"lossy.webp",
       [](const std::string &f) { hostile::write(f, hostile::webp(kW, kH, false, true)); }},
      // Other formats under a mask's name, or none: the bytes decide.
      {"png_named.bmp",
       [](const std::string &f) {
         // These helper files keep their true extension and are overwritten whenever the family is
         // made again. Only the copy carries the misleading name.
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
      {"bmp_without_extension",
       [](const std::string &f) {
         // A BMP under a name with no extension: the format can only come from the bytes.
         cv::imwrite("named.bmp", colourRamp());
         copyFile("named.bmp", f);
       }},
  };
  return table;
}

TEST(ImageReading, EveryFamilyLoadsAsImreadReadsIt) {
  // Each family is written into the working directory and left there. Every family is compared for
  // all readers and for both decode flag sets.
  for (const Family &family : families()) {
    SCOPED_TRACE(family.file);
    family.make(family.file);
    ASSERT_TRUE(fixtures::exists(family.file));
    expectEveryReadAsImread(family.file);
  }
}

// Masks at the sizes the earlier format model refused or could not afford, read at the
// DMD's size: an uncompressed colour TIFF and a WebP of 4000 x 3000, an
// arithmetic-coded JPEG with megabytes of data.
TEST(ImageReading, LargeMasksLoadAsImreadReadsThem) {
  // 4000 x 3000 x 3 samples at 8 bits with compression 1 gives 36,000,000 bytes of uncompressed
  // pixels.
  TiffPicture tiff;
  tiff.width = 4000;
  tiff.height = 3000;
  tiff.samples = 3;
  const struct {
    const char *file;
    std::function<Bytes()> make;
  } cases[] = {
      {"large.tif", [&] { return hostile::tiffPicture(tiff); }},
      {"large.webp", [] { return hostile::webp(4000, 3000, false, true); }},
      {"large_arithmetic.jpg",
       [] { return hostile::jpegEncoded(2560, 1600, 3, JpegCoding::Arithmetic); }},
  };
  // The callable runs once for each case index. Each case writes, reads and removes only its own
  // file, so the cases share no file.
  reading::inParallel(std::size(cases), [&](std::size_t i) {
    const auto &c = cases[i];
    SCOPED_TRACE(c.file);
    hostile::write(c.file, c.make());
    // The readers' outputs at 1920 x 1080. Non-empty gray and colour outputs mean the file was
    // loaded, not refused, before they are compared with what imread gives at the same size.
    const reading::Outputs got = reading::readAll(c.file, 1920, 1080);
    ASSERT_FALSE(got.gray.empty());
    ASSERT_FALSE(got.rgbBin.empty());
    reading::expectEqual(got, reading::asImread(c.file, 1920, 1080));
    // Removes the large file once it has been compared, so it does not stay in the working
    // directory.
    fixtures::removeAll(c.file);
  });
}

// A default 64 x 48 ramp with only depth, sample count and compression chosen; the other fields
// keep their defaults.
TiffPicture picture(int bits, int samples, int compression) {
  TiffPicture p;
  p.bits = bits;
  p.samples = samples;
  p.compression = compression;
  return p;
}

struct Layout {
  std::string name;
  TiffPicture picture;
};

std::vector<Layout> tiffLayouts() {
  // One layout for each basic depth, sample count and compression. Special cases are added below,
  // each starting from a fresh picture().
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
  // Predictor 2 is TIFF's horizontal differencing, stored here before LZW.
  p.predictor = 2;
  table.push_back({"gray8 LZW predictor", p});
  p = picture(8, 1, COMPRESSION_NONE);
  p.rowsPerStrip = 1;
  table.push_back({"gray8 row strips", p});
  // 48 rows in 5-row strips: nine full strips and a tenth of 3 rows.
  p.rowsPerStrip = 5;  // the last strip short
  table.push_back({"gray8 five-row strips", p});
  p = picture(8, 1, COMPRESSION_ADOBE_DEFLATE);
  p.tileWidth = p.tileHeight = 16;
  table.push_back({"gray8 deflate tiles", p});
  p = picture(16, 3, COMPRESSION_NONE);
  p.tileWidth = p.tileHeight = 16;
  table.push_back({"rgb16 uncompressed tiles", p});
  // With separate planes, each colour channel is stored in its own strips, not interleaved by
  // pixel.
  p = picture(8, 3, COMPRESSION_NONE);
  p.separatePlanes = true;
  table.push_back({"rgb8 planes", p});
  p = picture(16, 1, COMPRESSION_LZW);
  p.bigEndian = true;
  table.push_back({"gray16 big-endian", p});
  p = picture(8, 1, COMPRESSION_ADOBE_DEFLATE);
  p.bigTiff = true;
  table.push_back({"gray8 BigTIFF", p});
  // `p` is not reset here, so this layout is still deflate and BigTIFF, now big-endian and tiled
  // too.
  p.bigEndian = true;
  p.tileWidth = p.tileHeight = 16;
  table.push_back({"gray8 BigTIFF big-endian tiles", p});
  for (int photometric : {PHOTOMETRIC_YCBCR, PHOTOMETRIC_CIELAB}) {
    // Three LZW samples tagged YCbCr or L*a*b* in place of RGB.
    p = picture(8, 3, COMPRESSION_LZW);
    p.photometric = photometric;
    table.push_back({photometric == PHOTOMETRIC_YCBCR ? "YCbCr LZW" : "L*a*b* LZW", p});
  }
  // Flipped, and on their side (48 x 64 stored): OpenCV turns them upright
  // in every read, also the unchanged one of the numbered copies.
  for (int orientation = 2; orientation <= 8; ++orientation) {
    for (int bits : {8, 16}) {
      p = picture(bits, 1, COMPRESSION_LZW);
      p.orientation = orientation;
      // Orientations 5 to 8 exchange the axes, so the picture is stored as 48 x 64 to come out 64
      // x 48. Orientations 2 to 4 only flip. Seven orientations at two depths add 14 layouts.
      if (orientation >= 5) std::swap(p.width, p.height);
      table.push_back(
          {"orientation " + std::to_string(orientation) + ", " + std::to_string(bits) + " bits",
           p});
    }
  }
  return table;
}

TEST(ImageReading, EveryTiffLayoutLoadsAsImreadReadsIt) {
  for (const Layout &layout : tiffLayouts()) {
    SCOPED_TRACE(layout.name);
    writeTiff("layout.tif", layout.picture);
    expectEveryReadAsImread("layout.tif");
    if (layout.picture.orientation != 0) {
      // Oriented layouts are also decoded with orientation ignored, so the stored, unturned
      // picture must match imread too.
      expectDecodedAsImread("layout.tif", cv::IMREAD_ANYDEPTH | cv::IMREAD_IGNORE_ORIENTATION);
    }
  }
}

TEST(ImageReading, EveryJpegCodingLoadsAsImreadReadsIt) {
  const struct {
    const char *name;
    int width, height, components;
    JpegCoding coding;
    int restartInterval;
  } cases[] = {
      {"baseline gray", 320, 240, 1, JpegCoding::Baseline, 0},
      {"baseline colour 4:2:0, odd size", 333, 211, 3, JpegCoding::Baseline, 0},
      {"progressive gray", 320, 240, 1, JpegCoding::Progressive, 0},
      {"progressive colour", 333, 211, 3, JpegCoding::Progressive, 0},
      {"arithmetic gray", 320, 240, 1, JpegCoding::Arithmetic, 0},
      {"arithmetic progressive colour", 333, 211, 3, JpegCoding::ArithmeticProgressive, 0},
      {"one scan a component", 320, 240, 3, JpegCoding::NonInterleaved, 0},
      {"baseline, a restart every MCU", 320, 240, 3, JpegCoding::Baseline, 1},
      {"progressive, a restart every MCU", 320, 240, 1, JpegCoding::Progressive, 1},
  };
  // 333 x 211 is not a multiple of 8 or 16, so the right and bottom blocks are partial. A restart
  // interval of 1 puts a restart marker after every MCU.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case overwrites the same file before it is compared.
    hostile::write("coding.jpg", hostile::jpegEncoded(c.width, c.height, c.components, c.coding,
                                                      c.restartInterval));
    expectReadAsImread("coding.jpg");
  }
  // Bytes that look like a start of scan inside an application segment.
  hostile::write("scan_bytes_in_app.jpg",
                 hostile::jpegWithScanBytesInApp(
                     hostile::jpegEncoded(320, 240, 3, JpegCoding::Baseline), 100000));
  expectReadAsImread("scan_bytes_in_app.jpg");
}

// libpng writes every bit depth of every colour type, interlaced or not;
// palettes and transparency too.
void writePng(const std::string &file, int depth, int colour, bool interlaced, bool transparency,
              const Bytes &before = {}) {
  // 37 x 23 gives odd row lengths, and with Adam7's spacing of 8 every interlace pass ends with a
  // partial row or column.
  constexpr int kPngW = 37, kPngH = 23;  // rows of odd lengths, passes of every size
  std::FILE *f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any write error. The structs and the file are released first, and
  // FAIL then returns from this function.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    FAIL() << "libpng";
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kPngW, kPngH, depth, colour,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // One palette entry for each index value the depth allows, capped at 256: depth 4 gives 16
  // entries and depth 16 gives 256. The palette is used only for palette types.
  std::vector<png_color> palette(1u << std::min(depth, 8));
  std::vector<png_byte> alpha(palette.size());
  for (std::size_t i = 0; i < palette.size(); ++i) {
    // png_byte wraps modulo 256, so entry 7 is (259 mod 256, 248, 637 mod 256) = (3, 248, 125).
    palette[i] = {png_byte(i * 37), png_byte(255 - i), png_byte(i * 91)};
    alpha[i] = png_byte(255 - i * 5);
  }
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  if (transparency) {
    png_color_16 key{};
    key.gray = 1;
    key.red = 1;
    key.green = 2;
    key.blue = 3;
    // Palette images get alpha for their first 4 entries. Other colour types pass 0 entries and
    // use the key colour (gray 1, or RGB 1, 2, 3) as transparent.
    png_set_tRNS(png, info, alpha.data(), colour == PNG_COLOR_TYPE_PALETTE ? 4 : 0, &key);
  }
  // The header chunks are written first, then `before` is written raw into the same file ahead of
  // the image data, so it must already be complete chunks.
  png_write_info(png, info);
  if (!before.empty()) std::fwrite(before.data(), 1, before.size(), f);
  // Read from the header: palette 1, gray and alpha 2, RGB 3, RGBA 4.
  const int channels = png_get_channels(png, info);
  // Rows are packed to whole bytes: 37 pixels of 1-bit gray take (37 + 7) / 8 = 5 bytes, and
  // 16-bit RGBA take 296.
  const std::size_t rowBytes = (std::size_t(kPngW) * channels * depth + 7) / 8;
  std::vector<std::vector<png_byte>> rows(kPngH, std::vector<png_byte>(rowBytes));
  std::vector<png_bytep> pointers;
  for (int y = 0; y < kPngH; ++y) {
    // A pattern that differs from byte to byte and from row to row, wrapping modulo 256.
    for (std::size_t x = 0; x < rowBytes; ++x) rows[y][x] = png_byte(x * 29 + y * 13 + (x ^ y));
    pointers.push_back(rows[y].data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

TEST(ImageReading, EveryPngDepthAndColourTypeLoadsAsImreadReadsIt) {
  const struct {
    int colour;
    std::vector<int> depths;
  } types[] = {
      {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
      {PNG_COLOR_TYPE_RGB, {8, 16}},           {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
      {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
  };
  // A gamma and an sRGB chunk change OpenCV's colour to gray.
  const Bytes gamma = hostile::pngChunk("gAMA", {0, 0, 0xB1, 0x8F});
  const Bytes srgb = hostile::pngChunk("sRGB", {0});
  for (const auto &t : types) {
    for (int depth : t.depths) {
      for (int variant = 0; variant < 4; ++variant) {
        // Bit 0 of the variant turns on interlacing and bit 1 turns on tRNS. Variant 2 also adds
        // the gAMA chunk and variant 3 the sRGB chunk. This gives 15 depth and colour combinations
        // with 4 variants each.
        const bool interlaced = variant & 1;
        // Colour types with an alpha channel cannot take a tRNS chunk, so they never get one.
        const bool transparency = (variant & 2) != 0 && (t.colour & PNG_COLOR_MASK_ALPHA) == 0;
        const Bytes &extra = variant == 2 ? gamma : variant == 3 ? srgb : Bytes{};
        SCOPED_TRACE(testing::Message() << "colour type " << t.colour << ", depth " << depth
                                        << ", variant " << variant);
        writePng("family.png", depth, t.colour, interlaced, transparency, extra);
        expectEveryReadAsImread("family.png");
      }
    }
  }
  // Photographs: long image data that does not compress.
  const struct {
    const char *name;
    Bytes bytes;
  } photos[] = {
      {"noise, 8-bit gray", hostile::pngNoise(400, 300, 8, PNG_COLOR_TYPE_GRAY, false)},
      {"noise, interlaced colour", hostile::pngNoise(301, 203, 8, PNG_COLOR_TYPE_RGB, true)},
      {"noise, interlaced 16-bit RGBA", hostile::pngNoise(157, 101, 16, PNG_COLOR_TYPE_RGBA, true)},
      {"noise, 4-bit palette, interlaced",
       hostile::pngNoise(700, 500, 4, PNG_COLOR_TYPE_PALETTE, true)},
  };
  // Each photograph is compared for every reader and both decode flags, like the small PNGs.
  for (const auto &p : photos) {
    SCOPED_TRACE(p.name);
    hostile::write("photo.png", p.bytes);
    expectEveryReadAsImread("photo.png");
  }
}

// An EXIF (big-endian TIFF) recording `orientation` and an image
// description of `description` bytes, as a camera or an editor writes it.
Bytes exifWithDescription(unsigned orientation, std::uint32_t description) {
  // Header, two entries (ImageDescription, ASCII, at offset 38; Orientation,
  // SHORT), no next directory, then the description.
  Bytes b = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2};
  // Appends big-endian, as the "MM" byte order requires.
  const auto be32 = [&](std::uint32_t v) {
    for (int k = 3; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  // Tag 0x010E (ImageDescription), type 2 (ASCII), with `description` bytes. Its offset is 38: 8
  // bytes of header, 2 of count, 2 entries of 12 bytes and 4 bytes of next offset.
  b.insert(b.end(), {0x01, 0x0E, 0, 2});
  be32(description);
  be32(38);
  // Tag 0x0112 (Orientation), type 3 (SHORT), count 1. The big-endian value fills the first two
  // bytes of the value field and the last two are padding.
  b.insert(b.end(),
           {0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<std::uint8_t>(orientation), 0, 0});
  be32(0);
  // `description` - 1 letters and a closing NUL, so the text is exactly the length the entry
  // declares.
  for (std::uint32_t i = 0; i + 1 < description; ++i) b.push_back('a' + i % 26);
  b.push_back(0);
  return b;
}

// OpenCV turns a PNG by the EXIF libpng stores, before the image data or
// after it, however long it is.
TEST(ImageReading, PngExifTurnsAsImreadTurnsIt) {
  using hostile::pngChunk;
  using hostile::pngGray;
  // Orientation 6 turns the 16 x 8 picture into 8 x 16, which is why turned cases expect 8
  // columns.
  const Bytes exif = pngChunk("eXIf", hostile::exifOrientation(6));
  const Bytes badOrder = [] {
    Bytes e = hostile::exifOrientation(6);
    e[1] = 'I';  // "MI": libpng drops it and stores the next one
    return pngChunk("eXIf", e);
  }();
  const Bytes upright = pngChunk("eXIf", hostile::exifOrientation(1));
  const struct {
    const char *name;
    Bytes bytes;
    bool turned;
  } cases[] = {
      {"before IDAT", pngGray(16, 8, exif), true},
      {"after IDAT", pngGray(16, 8, {}, exif), true},
      {"after a bad one", pngGray(16, 8, badOrder, exif), true},
      {"after an upright one", pngGray(16, 8, upright, exif), false},
      {"of 70 KB, padded", pngGray(16, 8, pngChunk("eXIf", hostile::exifOrientation(6, 70'000))),
       true},
      {"of 171 KB, a long description",
       pngGray(16, 8, pngChunk("eXIf", exifWithDescription(6, 171'000))), true},
      {"of 100 KB, turned over", pngGray(16, 8, pngChunk("eXIf", exifWithDescription(3, 100'000))),
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    hostile::write("exif.png", c.bytes);
    // Checks first that imread turns the picture or not as the case expects, so the comparison
    // below tests the case it names. Orientation 3 keeps the width at 16.
    ASSERT_EQ(cv::imread("exif.png", cv::IMREAD_GRAYSCALE).cols, c.turned ? 8 : 16);
    expectEveryReadAsImread("exif.png");
  }
}

// What imread refuses every reader refuses, untouched; what imread reads of
// a cut or damaged file (libjpeg fills what is missing) the readers read.
void expectAgreesWithImread(const std::string &file) {
  // imread's colour read decides between refusal and reading.
  if (cv::imread(file, cv::IMREAD_COLOR).empty()) {
    refusal::expectEveryReaderRefuses(file.c_str());
  } else {
    expectReadAsImread(file);
  }
}

TEST(ImageReading, CutAndDamagedFilesAreReadOrRefusedAsImreadDoes) {
  // An RGB LZW picture stored as BigTIFF, to be cut like the other files.
  TiffPicture big = picture(8, 3, COMPRESSION_LZW);
  big.bigTiff = true;
  const Bytes png = hostile::pngNoise(64, 48, 8, PNG_COLOR_TYPE_RGB, false);
  const struct {
    const char *name;
    Bytes bytes;
  } files[] = {
      {"tiff", hostile::tiffPicture(picture(8, 1, COMPRESSION_NONE))},
      {"BigTIFF", hostile::tiffPicture(big)},
      {"png", png},
      {"jpeg", hostile::jpegEncoded(64, 48, 3, JpegCoding::Progressive)},
      {"bmp", hostile::bmpPlain(64, 48, 8)},
  };
  // Lengths 0, 1, 8, 20 and 60 cut inside or just after the headers. A third, a half, and all but
  // the last byte cut inside the pixel data.
  for (const auto &f : files) {
    // Cuts across the whole file, the header's bytes among them.
    for (std::size_t n :
         {std::size_t(0), std::size_t(1), std::size_t(8), std::size_t(20), std::size_t(60),
          f.bytes.size() / 3, f.bytes.size() / 2, f.bytes.size() - 1}) {
      SCOPED_TRACE(testing::Message() << f.name << " cut at " << n);
      hostile::write("cut.bin", Bytes(f.bytes.begin(), f.bytes.begin() + std::ptrdiff_t(n)));
      expectAgreesWithImread("cut.bin");
    }
  }
  // PNG: a damaged block, a wrong CRC, chunks libpng refuses.
  using hostile::pngChunk;
  const Bytes plain = hostile::pngGray(16, 16);
  // Overwrites bytes of the plain PNG at a fixed offset. After the 8-byte signature and the IHDR's
  // length and type, width is at 16, bit depth at 24 and colour type at 25.
  const auto edited = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    Bytes b = plain;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  Bytes damaged = hostile::pngImageData(png);
  damaged[2] = 0xFF;  // the first block's header: an invalid block type
  Bytes badCrc = png;
  badCrc[png.size() - 13] ^= 1;  // the IDAT's CRC, before IEND
  // IEND is 12 bytes with no data. Dropping the last 12 bytes removes it, and a length of 2^31 is
  // above the 2^31 - 1 that PNG allows.
  const struct {
    const char *name;
    Bytes bytes;
  } pngs[] = {
      {"damaged image data", hostile::pngWithImageData(png, damaged)},
      {"an IDAT with a wrong CRC", badCrc},
      {"no IEND", Bytes(plain.begin(), plain.end() - 12)},
      {"a chunk length of 2^31", hostile::pngGray(16, 16, {0x80, 0, 0, 0, 't', 'E', 'X', 't'})},
      {"an unknown critical chunk", hostile::pngGray(16, 16, pngChunk("PRVT", {1, 2, 3}))},
      {"colour type 5", edited(25, {5})},
      {"bit depth 3", edited(24, {3})},
      {"width 0", edited(16, {0, 0, 0, 0})},
  };
  for (const auto &p : pngs) {
    SCOPED_TRACE(p.name);
    hostile::write("damaged.png", p.bytes);
    expectAgreesWithImread("damaged.png");
  }
  // JPEG: processes and markers libjpeg refuses or works around.
  const Bytes jpeg = hostile::jpegEncoded(64, 48, 1, JpegCoding::Progressive);
  // Starting after SOI, each marker's 2-byte big-endian length (which counts itself) is skipped
  // until the SOF2 marker. `sof` then points at its 0xFF.
  std::size_t sof = 2;
  while (jpeg[sof + 1] != 0xC2) sof += 2 + (std::size_t(jpeg[sof + 2]) << 8 | jpeg[sof + 3]);
  const auto changed = [&](std::size_t at, std::uint8_t value) {
    Bytes b = jpeg;
    b[at] = value;
    return b;
  };
  // In the SOF, the code is at +1, precision at +4, height at +5 and +6, and the first component's
  // sampling factors at +11. With height 48, zeroing +6 gives height 0, and 0x01 sets a horizontal
  // factor of 0.
  const struct {
    const char *name;
    Bytes bytes;
  } jpegs[] = {
      {"lossless", changed(sof + 1, 0xC3)},
      {"hierarchical", changed(sof + 1, 0xC5)},
      {"12-bit", changed(sof + 4, 12)},
      {"no height", changed(sof + 6, 0)},
      {"sampling factor 0", changed(sof + 11, 0x01)},
      {"no SOI", Bytes(jpeg.begin() + 2, jpeg.end())},
  };
  for (const auto &j : jpegs) {
    SCOPED_TRACE(j.name);
    // Every damaged JPEG is written to the same file before it is compared.
    hostile::write("damaged.jpg", j.bytes);
    expectAgreesWithImread("damaged.jpg");
  }
}

}  // namespace
