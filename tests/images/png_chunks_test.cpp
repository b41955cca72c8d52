// PNG through the library's gate: libpng is given only the chunks that make
// the picture. Text chunks by the hundred, profiles, unknown chunks and
// chunks after the image data load as if they were not there; a chunk list
// libpng refuses, or image data inflating far past its rows, is refused with
// the output untouched; every depth and colour type loads as OpenCV decodes
// it.
#include "png_chunks.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "fixtures.h"
#include "hostile_images.h"
#include "hostile_png.h"
#include "image_file.h"
#include "zel_dll.h"

namespace {

using hostile::Bytes;
using hostile::pngChunk;
using hostile::pngGray;
using hostile::repeated;

constexpr int kSide = 16;  // pngGray(16, 16)

// The chunks of `png` between IHDR and IEND (the signature, IHDR and IEND
// cut off), for splicing.
Bytes inner(const Bytes &png) {
  return Bytes(png.begin() + 33, png.end() - 12);
}

// What each exported reader gives for `file` as width x height; empty for a
// refusal, which must leave the output untouched.
struct Outputs {
  Bytes gray, grayBin, rgb, rgbBin;
};
Outputs readAll(const std::string &file, int width = kSide, int height = kSide) {
  const std::size_t n = std::size_t(width) * height;
  const Bytes untouched(n, 0x5A);
  const auto result = [&](bool loaded, std::initializer_list<const Bytes *> outs) {
    Bytes all;
    for (const Bytes *o : outs) {
      if (loaded) {
        all.insert(all.end(), o->begin(), o->end());
      } else {
        EXPECT_EQ(*o, untouched) << "a refusal wrote";
      }
    }
    return all;
  };
  const char *f = file.c_str();
  Outputs o;
  Bytes a = untouched, r = untouched, g = untouched, b = untouched;
  o.gray = result(GetGrayPixelFormat(f, width, height, a.data()) != nullptr, {&a});
  a = untouched;
  o.grayBin = result(GetGrayBinFormat(f, width, height, 0xFF, a.data()) != nullptr, {&a});
  o.rgb = result(GetRGBPixelFormat(f, width, height, r.data(), g.data(), b.data()), {&r, &g, &b});
  r = g = b = untouched;
  o.rgbBin =
      result(GetRGBBinFormat(f, width, height, 0xFF, r.data(), g.data(), b.data()), {&r, &g, &b});
  return o;
}

// A 16 x 16 gray picture with its image data in `pieces` IDAT chunks.
Bytes splitImageData(std::size_t pieces) {
  const Bytes plain = pngGray(kSide, kSide);
  const Bytes idat = inner(plain);
  const Bytes z(idat.begin() + 8, idat.end() - 4);
  Bytes b(plain.begin(), plain.begin() + 33);
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t from = z.size() * i / pieces, to = z.size() * (i + 1) / pieces;
    const Bytes c = pngChunk("IDAT", Bytes(z.begin() + from, z.begin() + to));
    b.insert(b.end(), c.begin(), c.end());
  }
  const Bytes end = pngChunk("IEND", {});
  b.insert(b.end(), end.begin(), end.end());
  return b;
}

// An ICC profile chunk holding `size` zero bytes, deflated.
Bytes iccp(std::size_t size) {
  const Bytes z = hostile::pngText("zTXt", size);
  return pngChunk("iCCP", Bytes(z.begin() + 8, z.end() - 4));  // keyword, method, stream
}

// Chunks neither reader uses for the pixels.
Bytes unusedChunks() {
  Bytes b = pngChunk("sPLT", Bytes(60'000, 0));
  for (const Bytes &c : {pngChunk("bKGD", {0, 9}), pngChunk("sBIT", {3}),
                         pngChunk("tIME", {7, 0xE8, 1, 1, 0, 0, 0})}) {
    b.insert(b.end(), c.begin(), c.end());
  }
  return b;
}

// A 16 x 16 gray picture whose image data goes on past its rows with
// `stored` bytes that do not compress (kept as they are), then `zeros` zero
// bytes compressed: the gate inflates it only when long enough to hide much.
Bytes pastRows(std::size_t stored, std::uint64_t zeros) {
  const Bytes plain = pngGray(kSide, kSide);
  Bytes rows;
  for (int y = 0; y < kSide; ++y) {
    rows.push_back(0);
    for (int x = 0; x < kSide; ++x) rows.push_back((x * 16 + y) & 0xFF);
  }
  Bytes noise(stored);
  for (std::size_t i = 0; i < stored; ++i)
    noise[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  z_stream z{};
  deflateInit(&z, 0);
  Bytes out, buffer(1 << 16);
  const auto pump = [&](const Bytes &in, int flush) {
    z.next_in = const_cast<std::uint8_t *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0 || z.avail_in > 0);
  };
  pump(rows, Z_NO_FLUSH);
  pump(noise, Z_NO_FLUSH);
  deflateParams(&z, 9, Z_DEFAULT_STRATEGY);
  const Bytes block(1 << 20, 0);
  for (std::uint64_t left = zeros; left > 0; left -= std::min<std::uint64_t>(left, block.size())) {
    pump(Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(
                                                  std::min<std::uint64_t>(left, block.size()))),
         Z_NO_FLUSH);
  }
  pump({}, Z_FINISH);
  deflateEnd(&z);
  Bytes b(plain.begin(), plain.begin() + 33);
  for (const Bytes &c : {pngChunk("IDAT", out), pngChunk("IEND", {})}) {
    b.insert(b.end(), c.begin(), c.end());
  }
  return b;
}

TEST(PngChunks, ChunksThatCostWithoutPixelsLoadAsIfAbsent) {
  const Bytes text = hostile::pngText("zTXt", 7'900'000);
  const Bytes image = inner(pngGray(kSide, kSide));  // its one IDAT
  const struct {
    const char *name;
    Bytes bytes;
  } cases[] = {
      {"129 zTXt of 7.9 MB", hostile::pngManyTexts("zTXt", 129, 7'900'000, false)},
      {"129 iTXt of 7.9 MB", hostile::pngManyTexts("iTXt", 129, 7'900'000, false)},
      {"129 zTXt after IDAT", hostile::pngManyTexts("zTXt", 129, 7'900'000, true)},
      {"4000 tEXt", pngGray(kSide, kSide, repeated(hostile::pngText("tEXt", 200), 4000))},
      {"text before and after",
       pngGray(kSide, kSide, repeated(text, 20), repeated(hostile::pngText("iTXt", 1 << 20), 20))},
      {"60000 empty unknown chunks", pngGray(kSide, kSide, repeated(pngChunk("prVt", {}), 60000))},
      {"an unknown chunk of 900 KB", pngGray(kSide, kSide, pngChunk("prVt", Bytes(900'000, 7)))},
      {"gAMA of 100 KB", pngGray(kSide, kSide, pngChunk("gAMA", Bytes(100'000, 1)))},
      {"30 iCCP inflating to 7.9 MB", pngGray(kSide, kSide, repeated(iccp(7'900'000), 30))},
      {"an iCCP of 100 KB", pngGray(kSide, kSide, pngChunk("iCCP", Bytes(100'000, 0)))},
      {"sPLT, bKGD, sBIT, tIME", pngGray(kSide, kSide, unusedChunks())},
      {"1000 IDAT chunks", splitImageData(1000)},
      // libpng skips image data after another chunk; the copy drops it.
      {"IDAT after tEXt after IDAT", pngGray(kSide, kSide, {},
                                             [&] {
                                               Bytes b = hostile::pngText("tEXt", 10);
                                               b.insert(b.end(), image.begin(), image.end());
                                               return b;
                                             }())},
      {"4 KiB inflated past the rows", pngGray(kSide, kSide, {}, {}, 4096)},
      {"100 KB past the rows, inflated here", pastRows(100'000, 0)},
      {"100 KB and 60 MiB past the rows", pastRows(100'000, 60u << 20)},
      // Long enough to hide more: only the rows are inflated, and decoded
      // stored; the rest never reaches libpng.
      {"80 MiB past the rows", pngGray(kSide, kSide, {}, {}, 80u << 20)},
      {"100 KB and 80 MiB past the rows", pastRows(100'000, 80u << 20)},
      {"1 GiB past the rows", pngGray(kSide, kSide, {}, {}, 1ull << 30)},
      {"bytes after IEND",
       [] {
         Bytes b = pngGray(kSide, kSide);
         b.insert(b.end(), 5000, 0xEE);
         return b;
       }()},
  };
  hostile::write("plain.png", pngGray(kSide, kSide));
  const Outputs plain = readAll("plain.png");
  ASSERT_FALSE(plain.gray.empty());
  cv::Mat expected = cv::imread("plain.png", cv::IMREAD_GRAYSCALE);
  ASSERT_EQ(plain.gray, Bytes(expected.data, expected.data + kSide * kSide));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    hostile::write("chunks.png", c.bytes);
    const Outputs o = readAll("chunks.png");
    EXPECT_EQ(o.gray, plain.gray);
    EXPECT_EQ(o.grayBin, plain.grayBin);
    EXPECT_EQ(o.rgb, plain.rgb);
    EXPECT_EQ(o.rgbBin, plain.rgbBin);
  }
}

TEST(PngChunks, ListsLibpngRefusesAreRefused) {
  const Bytes plain = pngGray(kSide, kSide);
  const auto withChunk = [&](const Bytes &chunk) { return pngGray(kSide, kSide, chunk); };
  const auto edited = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    Bytes b = plain;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  const struct {
    const char *name;
    Bytes bytes;
  } cases[] = {
      {"cut in its image data", Bytes(plain.begin(), plain.begin() + 60)},
      {"cut in a text chunk",
       [&] {
         const Bytes b = withChunk(hostile::pngText("zTXt", 1 << 20));
         return Bytes(b.begin(), b.begin() + 400);
       }()},
      {"no IEND", Bytes(plain.begin(), plain.end() - 12)},
      {"no IDAT",
       [&] {
         Bytes b(plain.begin(), plain.begin() + 33);
         const Bytes end = pngChunk("IEND", {});
         b.insert(b.end(), end.begin(), end.end());
         return b;
       }()},
      {"a chunk length of 2^31", withChunk({0x80, 0, 0, 0, 't', 'E', 'X', 't'})},
      {"a chunk type with a digit", withChunk(pngChunk("t3Xt", {1, 2, 3}))},
      {"an unknown critical chunk", withChunk(pngChunk("PRVT", {1, 2, 3}))},
      {"IHDR not first",
       [&] {
         Bytes b(plain.begin(), plain.begin() + 8);
         const Bytes gama = pngChunk("gAMA", {0, 0, 0xB1, 0x8F});
         b.insert(b.end(), gama.begin(), gama.end());
         b.insert(b.end(), plain.begin() + 8, plain.end());
         return b;
       }()},
      {"IHDR of 14 bytes", edited(8, {0, 0, 0, 14})},
      {"colour type 5", edited(25, {5})},
      {"bit depth 3", edited(24, {3})},
      {"width 0", edited(16, {0, 0, 0, 0})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    hostile::write("refused.png", c.bytes);
    const Outputs o = readAll("refused.png");
    EXPECT_TRUE(o.gray.empty() && o.grayBin.empty() && o.rgb.empty() && o.rgbBin.empty());
  }
}

// OpenCV turns a picture by the first EXIF libpng stores, before the image
// data or after it; one larger than 64 KiB is dropped, and the picture is
// then not turned.
TEST(PngChunks, ExifTurnsAsOpenCvTurns) {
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
      {"of 70 KB", pngGray(16, 8, pngChunk("eXIf", hostile::exifOrientation(6, 70'000))), false},
  };
  hostile::write("upright.png", pngGray(16, 8));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    hostile::write("exif.png", c.bytes);
    const cv::Mat opencv = cv::imread(c.turned ? "exif.png" : "upright.png", cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(opencv.cols, c.turned ? 8 : 16);
    Bytes out(128, 0x5A);
    ASSERT_EQ(GetGrayPixelFormat("exif.png", opencv.cols, opencv.rows, out.data()), out.data());
    EXPECT_EQ(out, Bytes(opencv.data, opencv.data + 128));
  }
}

// libpng writes every bit depth of every colour type, interlaced or not;
// palettes and transparency too.
void writePng(const std::string &file, int depth, int colour, bool interlaced, bool transparency,
              const Bytes &before = {}) {
  constexpr int kW = 37, kH = 23;  // rows of odd lengths, passes of every size
  std::FILE *f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    FAIL() << "libpng";
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kW, kH, depth, colour,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette(1u << std::min(depth, 8));
  std::vector<png_byte> alpha(palette.size());
  for (std::size_t i = 0; i < palette.size(); ++i) {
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
    png_set_tRNS(png, info, alpha.data(), colour == PNG_COLOR_TYPE_PALETTE ? 4 : 0, &key);
  }
  png_write_info(png, info);
  if (!before.empty()) std::fwrite(before.data(), 1, before.size(), f);
  const int channels = png_get_channels(png, info);
  const std::size_t rowBytes = (std::size_t(kW) * channels * depth + 7) / 8;
  std::vector<std::vector<png_byte>> rows(kH, std::vector<png_byte>(rowBytes));
  std::vector<png_bytep> pointers;
  for (int y = 0; y < kH; ++y) {
    for (std::size_t x = 0; x < rowBytes; ++x) rows[y][x] = png_byte(x * 29 + y * 13 + (x ^ y));
    pointers.push_back(rows[y].data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// The gray and colour readers give `file` pixel for pixel as OpenCV's
// imread of it.
void expectAsOpenCv(const std::string &file) {
  cv::Mat gray = cv::imread(file, cv::IMREAD_ANYDEPTH);
  ASSERT_FALSE(gray.empty());
  if (gray.depth() == CV_16U) gray.convertTo(gray, CV_8U, 255.0 / 65535.0);
  const cv::Size size = gray.size();
  Bytes out(size.area(), 0x5A);
  ASSERT_EQ(GetGrayPixelFormat(file.c_str(), size.width, size.height, out.data()), out.data());
  EXPECT_EQ(out, Bytes(gray.data, gray.data + size.area()));

  cv::Mat bgr = cv::imread(file, cv::IMREAD_COLOR), channels[3];
  cv::split(bgr, channels);
  Bytes r(size.area()), g(size.area()), b(size.area());
  ASSERT_TRUE(
      GetRGBPixelFormat(file.c_str(), size.width, size.height, r.data(), g.data(), b.data()));
  EXPECT_EQ(b, Bytes(channels[0].data, channels[0].data + size.area()));
  EXPECT_EQ(g, Bytes(channels[1].data, channels[1].data + size.area()));
  EXPECT_EQ(r, Bytes(channels[2].data, channels[2].data + size.area()));
}

TEST(PngChunks, EveryDepthAndColourTypeLoadsAsOpenCvDecodesIt) {
  const struct {
    int colour;
    std::vector<int> depths;
  } types[] = {
      {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
      {PNG_COLOR_TYPE_RGB, {8, 16}},           {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
      {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
  };
  // A gamma and an sRGB chunk change OpenCV's colour to gray: they are kept.
  const Bytes gamma = pngChunk("gAMA", {0, 0, 0xB1, 0x8F});
  const Bytes srgb = pngChunk("sRGB", {0});
  for (const auto &t : types) {
    for (int depth : t.depths) {
      for (int variant = 0; variant < 4; ++variant) {
        const bool interlaced = variant & 1;
        const bool transparency = (variant & 2) != 0 && (t.colour & PNG_COLOR_MASK_ALPHA) == 0;
        const Bytes &extra = variant == 2 ? gamma : variant == 3 ? srgb : Bytes{};
        SCOPED_TRACE(testing::Message() << "colour type " << t.colour << ", depth " << depth
                                        << ", variant " << variant);
        writePng("family.png", depth, t.colour, interlaced, transparency, extra);
        expectAsOpenCv("family.png");
      }
    }
  }
}

// A photograph's image data is long enough to hide much past its rows: the
// readers decode a copy holding the rows alone, stored, pixel for pixel as
// OpenCV decodes the file. The copy's stream is a valid zlib stream of the
// rows.
TEST(PngChunks, LongImageDataLoadsFromItsRowsStored) {
  const struct {
    const char *name;
    Bytes bytes;
  } cases[] = {
      {"noise, 8-bit gray", hostile::pngNoise(400, 300, 8, PNG_COLOR_TYPE_GRAY, false)},
      {"noise, colour", hostile::pngNoise(300, 200, 8, PNG_COLOR_TYPE_RGB, false)},
      {"noise, 16-bit gray", hostile::pngNoise(300, 300, 16, PNG_COLOR_TYPE_GRAY, false)},
      {"noise, interlaced colour", hostile::pngNoise(301, 203, 8, PNG_COLOR_TYPE_RGB, true)},
      {"noise, interlaced 16-bit RGBA", hostile::pngNoise(157, 101, 16, PNG_COLOR_TYPE_RGBA, true)},
      {"noise, palette", hostile::pngNoise(400, 300, 8, PNG_COLOR_TYPE_PALETTE, false)},
      {"noise, 4-bit palette, interlaced",
       hostile::pngNoise(700, 500, 4, PNG_COLOR_TYPE_PALETTE, true)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t bytes = png_chunks::storedCopyBytes(c.bytes.data(), c.bytes.size());
    ASSERT_GT(bytes, 0u);  // long: the copy is made
    const auto made =
        png_chunks::storedCopy(c.bytes.data(), c.bytes.size(), png_chunks::Window::FromHeader);
    ASSERT_TRUE(made);
    const Bytes *copy = &made->bytes;
    EXPECT_EQ(copy->size(), bytes);
    Bytes stored;  // the copy's IDAT contents, in order
    for (std::size_t pos = 8; pos + 12 <= copy->size();) {
      const std::size_t length = std::size_t((*copy)[pos]) << 24 | (*copy)[pos + 1] << 16 |
                                 (*copy)[pos + 2] << 8 | (*copy)[pos + 3];
      if (std::memcmp(&(*copy)[pos + 4], "IDAT", 4) == 0) {
        stored.insert(stored.end(), copy->begin() + std::ptrdiff_t(pos + 8),
                      copy->begin() + std::ptrdiff_t(pos + 8 + length));
      }
      pos += 12 + length;
    }
    const Bytes original = hostile::pngImageData(c.bytes);
    Bytes rows(4 << 20), again(4 << 20);
    uLongf rowsSize = uLongf(rows.size()), againSize = uLongf(again.size());
    ASSERT_EQ(uncompress(rows.data(), &rowsSize, original.data(), uLong(original.size())), Z_OK);
    ASSERT_EQ(uncompress(again.data(), &againSize, stored.data(), uLong(stored.size())), Z_OK);
    EXPECT_EQ(Bytes(again.begin(), again.begin() + againSize),
              Bytes(rows.begin(), rows.begin() + rowsSize));
    EXPECT_EQ(stored.size(), 2 + rowsSize + 5 * ((rowsSize + 65534) / 65535) + 4);
    hostile::write("photo.png", c.bytes);
    expectAsOpenCv("photo.png");
  }
}

// Long image data whose rows are damaged or incomplete is refused, as libpng
// refuses the file; what follows complete rows is not looked at.
TEST(PngChunks, LongImageDataLoadsWhereLibpngReadsItsRows) {
  const Bytes photo = hostile::pngNoise(400, 300, 8, PNG_COLOR_TYPE_GRAY, false);
  const Bytes z = hostile::pngImageData(photo);
  const auto cut = [&](std::size_t n) { return Bytes(z.begin(), z.begin() + std::ptrdiff_t(n)); };
  Bytes garbage = z;
  garbage.insert(garbage.end(), 50'000, 0xA5);
  Bytes badCrc = photo;
  badCrc[photo.size() - 13] ^= 1;  // the IDAT's CRC, before IEND
  Bytes damaged = z;
  damaged[2] = 0xFF;  // the first block's header: an invalid block type
  const struct {
    const char *name;
    Bytes bytes;
    bool loads;
  } cases[] = {
      {"the stream cut before the last row", hostile::pngWithImageData(photo, cut(z.size() / 2)),
       false},
      {"the last rows' IDAT after a text chunk",
       [&] {
         Bytes b = hostile::pngWithImageData(photo, cut(z.size() / 2));
         Bytes more = hostile::pngText("tEXt", 10);
         const Bytes rest =
             pngChunk("IDAT", Bytes(z.begin() + std::ptrdiff_t(z.size() / 2), z.end()));
         more.insert(more.end(), rest.begin(), rest.end());
         b.insert(b.end() - 12, more.begin(), more.end());
         return b;
       }(),
       false},
      {"an IDAT with a wrong CRC", badCrc, false},
      {"damage before the rows", hostile::pngWithImageData(photo, damaged), false},
      {"50 KB of garbage after the stream", hostile::pngWithImageData(photo, garbage), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // libpng's verdict on the file itself.
    const cv::Mat asIs = cv::imdecode(c.bytes, cv::IMREAD_GRAYSCALE);
    EXPECT_EQ(!asIs.empty(), c.loads);
    hostile::write("photo.png", c.bytes);
    const Outputs o = readAll("photo.png", 400, 300);
    if (c.loads) {
      EXPECT_EQ(o.gray, Bytes(asIs.data, asIs.data + asIs.total()));
    } else {
      EXPECT_TRUE(o.gray.empty() && o.grayBin.empty() && o.rgb.empty() && o.rgbBin.empty());
    }
  }
}

// The copy holds the chunks libpng is given, unchanged and in their order.
TEST(PngChunks, TheCopyKeepsThePictureChunksInOrder) {
  const Bytes trns = pngChunk("tRNS", {0, 1});
  const Bytes phys = pngChunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1});
  const Bytes exif = pngChunk("eXIf", hostile::exifOrientation(3));
  const Bytes icc = iccp(3000);
  Bytes before = hostile::pngText("zTXt", 1000);
  for (const Bytes *c : {&icc, &trns, &icc, &phys}) {
    before.insert(before.end(), c->begin(), c->end());
  }
  Bytes after = pngChunk("prVt", {1});
  after.insert(after.end(), exif.begin(), exif.end());
  const Bytes file = pngGray(kSide, kSide, before, after);
  const Bytes plain = pngGray(kSide, kSide);
  Bytes expected(plain.begin(), plain.begin() + 33);
  for (const Bytes *c : {&icc, &trns, &phys}) expected.insert(expected.end(), c->begin(), c->end());
  const Bytes idat = inner(plain);
  expected.insert(expected.end(), idat.begin(), idat.end());
  expected.insert(expected.end(), exif.begin(), exif.end());
  expected.insert(expected.end(), plain.end() - 12, plain.end());
  const auto copy = png_chunks::decodableChunks(file.data(), file.size(), 1 << 20);
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, expected);
  EXPECT_TRUE(png_chunks::imageDataBounded(copy->data(), copy->size()));
  // Nothing to drop: no copy.
  const auto same = png_chunks::decodableChunks(expected.data(), expected.size(), 1 << 20);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty());
  // Rows beyond the caller's limit: 16 rows of 17 bytes.
  EXPECT_TRUE(png_chunks::decodableChunks(file.data(), file.size(), 16 * 17));
  EXPECT_FALSE(png_chunks::decodableChunks(file.data(), file.size(), 16 * 17 - 1));
}

}  // namespace
