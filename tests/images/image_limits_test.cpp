// The largest pictures the library's readers take, format by format (the
// README's table): each loads at its stated side and is refused one pixel
// above. Most are checked on the header and the file's size alone (the
// files would be tens of megabytes); the small ones are also decoded.
#include <gtest/gtest.h>

#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "fixtures.h"
#include "hostile_core.h"
#include "hostile_images.h"
#include "hostile_png.h"
#include "hostile_tiff.h"
#include "image_file.h"
#include "zel_dll.h"

namespace {

using hostile::Bytes;
using zel::images::readCost;
using zel::images::readHeader;

// The header of a square BMP of side s (the pixel rows left out).
Bytes bmpHeader(int s, int bpp, bool os2 = false) {
  Bytes b = hostile::bmpPlain(s, 1, bpp, os2);
  if (os2) {
    b[20] = static_cast<std::uint8_t>(s);
    b[21] = static_cast<std::uint8_t>(s >> 8);
  } else {
    for (int k = 0; k < 4; ++k) b[22 + k] = static_cast<std::uint8_t>(s >> (8 * k));
  }
  return b;
}
Bytes text(const std::string &t) {
  return Bytes(t.begin(), t.end());
}
// A PNG's chunk list up to its (empty) image data: all its header reader
// reads. `colour` 0 gray, 2 RGB.
Bytes pngHeader(int s, int depth, int colour) {
  Bytes ihdr;
  for (const std::uint32_t v : {std::uint32_t(s), std::uint32_t(s)}) {
    for (int k = 3; k >= 0; --k) ihdr.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }
  ihdr.insert(ihdr.end(),
              {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colour), 0, 0, 0});
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Bytes &c : {hostile::pngChunk("IHDR", ihdr), hostile::pngChunk("IDAT", {}),
                         hostile::pngChunk("IEND", {})}) {
    b.insert(b.end(), c.begin(), c.end());
  }
  return b;
}
Bytes tiffHeader(int s, int samples) {
  hostile::TiffPicture p;
  p.width = p.height = static_cast<std::uint32_t>(s);
  p.samples = samples;
  p.compression = 8;  // deflate: a picture of zeros is a small file
  p.fill = hostile::TiffFill::Zero;
  return hostile::tiffPicture(p);
}
std::uint64_t rowBytes(int s, int bpp) {
  return (std::uint64_t(s) * bpp + 31) / 32 * 4;
}

struct Limit {
  const char *format;
  std::function<Bytes(int)> header;
  std::function<std::uint64_t(int)> fileBytes;
  int gray, colour;  // largest sides GetGray* and GetRGB* take at 1920 x 1080
};

// The readers' use at 1920 x 1080 (zel_dll/bitplane.cpp): the scaled gray
// picture; the scaled colour picture and its channel buffer.
bool admitted(const Limit &l, int side, bool colour) {
  const Bytes h = l.header(side);
  const std::optional<zel::images::ImageHeader> header = readHeader(h.data(), h.size());
  if (!header) return false;
  zel::images::Use use;
  use.bytes = std::uint64_t(1920) * 1080 * (colour ? 4 : 1);
  const std::optional<std::uint64_t> cost =
      readCost(*header, colour ? cv::IMREAD_COLOR : cv::IMREAD_ANYDEPTH,
               static_cast<std::size_t>(l.fileBytes(side)), use);
  return cost && *cost <= zel::images::kMaxReadBytes;
}

TEST(ImageLimits, EachFormatLoadsAtItsLimitAndNotAbove) {
  const auto pxm = [](const char *code, bool maxval) {
    return [=](int s) {
      return text(std::string(code) + "\n" + std::to_string(s) + " " + std::to_string(s) + "\n" +
                  (maxval ? "255\n" : ""));
    };
  };
  const Limit limits[] = {
      {"BMP 1-bit", [](int s) { return bmpHeader(s, 1); },
       [](int s) { return 62 + rowBytes(s, 1) * s; }, 8192, 6346},
      {"BMP 4-bit", [](int s) { return bmpHeader(s, 4); },
       [](int s) { return 118 + rowBytes(s, 4) * s; }, 8192, 5996},
      {"BMP 8-bit", [](int s) { return bmpHeader(s, 8); },
       [](int s) { return 1078 + rowBytes(s, 8) * s; }, 8125, 5609},
      {"BMP 24-bit", [](int s) { return bmpHeader(s, 24); },
       [](int s) { return 54 + rowBytes(s, 24) * s; }, 5746, 4580},
      {"BMP 32-bit", [](int s) { return bmpHeader(s, 32); },
       [](int s) { return 54 + rowBytes(s, 32) * s; }, 5140, 4240},
      {"BMP OS/2 8-bit", [](int s) { return bmpHeader(s, 8, true); },
       [](int s) { return 26 + 768 + rowBytes(s, 8) * s; }, 8125, 5609},
      {"BMP RLE8", [](int s) { return hostile::bmpRle8Claim(s, s); },
       [](int) { return std::uint64_t(62); }, 8192, 6477},
      {"BMP RLE4", [](int s) { return hostile::bmpRle4Claim(s, s); },
       [](int s) { return 118 + 2 * std::uint64_t(s); }, 8192, 6476},
      {"PBM P4", pxm("P4", false), [](int s) { return std::uint64_t(s + 7) / 8 * s + 16; }, 8192,
       6346},
      {"PGM P5", pxm("P5", true), [](int s) { return std::uint64_t(s) * s + 20; }, 8126, 5609},
      {"PPM P6", pxm("P6", true), [](int s) { return std::uint64_t(s) * s * 3 + 20; }, 5746, 4580},
      // ASCII: at most 32 MiB of text (a sample of one digit without
      // separators, or "255 ").
      {"PBM P1", pxm("P1", false), [](int s) { return std::uint64_t(s) * s + 14; }, 5792, 5609},
      {"PGM P2", pxm("P2", true), [](int s) { return std::uint64_t(s) * s * 4 + 18; }, 2896, 2896},
      {"PPM P3", pxm("P3", true), [](int s) { return std::uint64_t(s) * s * 12 + 18; }, 1672, 1672},
      // Compressed masks: the header and a file of 64 KiB. PNG and JPEG may
      // carry an EXIF orientation, so a turned copy is counted.
      {"PNG 1-bit", [](int s) { return pngHeader(s, 1, 0); },
       [](int) { return std::uint64_t(65536); }, 8118, 4576},
      {"PNG 8-bit", [](int s) { return pngHeader(s, 8, 0); },
       [](int) { return std::uint64_t(65536); }, 8118, 4576},
      {"PNG 24-bit", [](int s) { return pngHeader(s, 8, 2); },
       [](int) { return std::uint64_t(65536); }, 6688, 4576},
      {"JPEG gray", [](int s) { return hostile::jpegClaim(s, s, 1, false); },
       [](int) { return std::uint64_t(65536); }, 8060, 4557},
      {"JPEG colour", [](int s) { return hostile::jpegClaim(s, s, 3, false); },
       [](int) { return std::uint64_t(65536); }, 8060, 4557},
      {"JPEG gray progressive", [](int s) { return hostile::jpegClaim(s, s, 1, true); },
       [](int) { return std::uint64_t(65536); }, 5712, 3948},
      {"TIFF 8-bit", [](int s) { return tiffHeader(s, 1); },
       [](int) { return std::uint64_t(65536); }, 8192, 6462},
      {"TIFF 24-bit", [](int s) { return tiffHeader(s, 3); },
       [](int) { return std::uint64_t(65536); }, 6688, 6457},
      {"WebP", [](int s) { return hostile::webp(s, s, true); },
       [](int) { return std::uint64_t(4096); }, 3634, 2998},
  };
  for (const Limit &l : limits) {
    SCOPED_TRACE(l.format);
    for (const bool colour : {false, true}) {
      const int side = colour ? l.colour : l.gray;
      EXPECT_TRUE(admitted(l, side, colour)) << side << (colour ? " colour" : " gray");
      EXPECT_FALSE(admitted(l, side + 1, colour)) << side + 1 << (colour ? " colour" : " gray");
    }
  }
}

// The ASCII forms are refused above 32 MiB of text, whatever the picture.
TEST(ImageLimits, AsciiPxmIsBoundedByItsText) {
  Bytes b = text("P2\n1 1\n255\n");
  b.resize((std::size_t(32) << 20) - 2, ' ');
  b.insert(b.end(), {'7', '\n'});
  fixtures::writeFile("ascii_limit.pgm", b);
  std::vector<std::uint8_t> out(8, 0x5A);
  EXPECT_EQ(GetGrayPixelFormat("ascii_limit.pgm", 8, 1, out.data()), out.data());
  b.insert(b.begin() + 12, ' ');
  std::fill(out.begin(), out.end(), 0x5A);
  fixtures::writeFile("ascii_limit.pgm", b);
  EXPECT_EQ(GetGrayPixelFormat("ascii_limit.pgm", 8, 1, out.data()), nullptr);
  EXPECT_EQ(out, std::vector<std::uint8_t>(8, 0x5A));
  fixtures::removeAll("ascii_limit.pgm");
}

// Small files at the pixel limit decode: run-length and 1-bit pictures of
// 8192 x 8192 load, one row more is refused with the output untouched.
TEST(ImageLimits, SmallFilesAtThePixelLimitLoad) {
  const struct {
    const char *file;
    Bytes at, above;
  } cases[] = {
      {"limit_rle4.bmp", hostile::bmpRle4Claim(8192, 8192), hostile::bmpRle4Claim(8192, 8193)},
      {"limit_rle8.bmp", hostile::bmpRle8Claim(8192, 8192), hostile::bmpRle8Claim(8192, 8193)},
      {"limit_p4.pbm", hostile::pxm('4', 8192, 8192), hostile::pxm('4', 8192, 8193)},
  };
  std::vector<std::uint8_t> out(1920 / 8 * 1080, 0x5A);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    hostile::write(c.file, c.at);
    EXPECT_EQ(GetGrayBinFormat(c.file, 1920, 1080, 0x80, out.data()), out.data());
    hostile::write(c.file, c.above);
    std::fill(out.begin(), out.end(), 0x5A);
    EXPECT_EQ(GetGrayBinFormat(c.file, 1920, 1080, 0x80, out.data()), nullptr);
    EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 0x5A));
    fixtures::removeAll(c.file);
  }
}

}  // namespace
