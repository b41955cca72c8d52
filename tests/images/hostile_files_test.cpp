// Hostile files: headers that claim far more than their bytes hold, chunks,
// tags, strips and scans that cost the decoder seconds or gigabytes, files
// that crashed a model of their format. Each reader answers within the
// decoder's limits, by refusing with its outputs untouched or by reading
// the file as cv::imread reads it; pictures up to the pixel limit load.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "fixtures.h"
#include "hostile_core.h"
#include "hostile_images.h"
#include "hostile_jpeg.h"
#include "hostile_png.h"
#include "hostile_tiff.h"
#include "image_limits.h"
#include "reading.h"
#include "refusal.h"
#include "zel_dll.h"

namespace {

using hostile::Bytes;
using hostile::pngChunk;
using hostile::pngGray;
using hostile::repeated;

// A small gray TIFF whose one strip claims `rows` rows: OpenCV sizes its
// strip buffer by the claim, not by the picture. (libtiff writes no more
// rows than the picture has, so the tag is set in the bytes afterwards.)
Bytes tiffStripClaim(std::uint32_t rows) {
  hostile::TiffPicture p;
  p.width = 4000;
  p.height = 8;
  p.rowsPerStrip = 8;
  p.compression = COMPRESSION_LZW;  // uncompressed, libtiff would cut the strip
  Bytes b = hostile::tiffPicture(p);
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

// An ICC profile chunk holding `size` zero bytes, deflated.
Bytes iccp(std::size_t size) {
  const Bytes z = hostile::pngText("zTXt", size);
  return pngChunk("iCCP", Bytes(z.begin() + 8, z.end() - 4));  // keyword, method, stream
}

struct Hostile {
  const char *name;
  std::function<Bytes()> make;
  // Refused whatever else the decoder does: past the pixel limit, past the
  // CPU limit, or no TIFF at all.
  bool refused = false;
};

// Each made on the spot, written under a mask's name, read by every reader.
const std::vector<Hostile> &hostileFiles() {
  static const std::vector<Hostile> table = {
      // Formats masks do not come in, or under another format's signature.
      {"EXR stub", [] { return hostile::exrStub(); }},
      {"PGM signature on a DICOM", [] { return hostile::pgmWithDicom(500); }},
      {"PBM comment ended by CR", [] { return hostile::pbmCrComment(4096); }},
      // Headers claiming more than the pixel limit, or than their data.
      {"JPEG claiming 30000^2", [] { return hostile::jpegClaim(30000, 30000, 1, true); }, true},
      {"CMYK JPEG claiming 8192^2", [] { return hostile::jpegClaim(8192, 8192, 4, true); }, true},
      {"RLE8 claiming 16384^2", [] { return hostile::bmpRle8Claim(16384, 16384, 118); }, true},
      {"TIFF strip claiming 100000 rows", [] { return tiffStripClaim(100000); }},
      // The model's own crash: a LONG8 value read before any bounds check.
      {"TIFF LONG8 length far past the end", [] { return hostile::tiffLong8Length(0x7FFFFFF0); },
       true},
      {"TIFF LONG8 length at the end", [] { return hostile::tiffLong8Length(62 - 2); }, true},
      // TIFF directories: tags, strips and tiles by the thousand.
      {"TIFF 30 tags on one blob", [] { return hostile::tiffSharedBlobTags(30, 900000); }},
      {"TIFF byte counts past the strips",
       [] { return hostile::tiffHugeCount(279, 4, 0x40000000); }},
      {"TIFF bits per sample claiming 2^30",
       [] { return hostile::tiffHugeCount(258, 3, 0x40000000); }},
      {"TIFF colour map claiming 2^30", [] { return hostile::tiffHugeCount(320, 3, 0x40000000); }},
      {"TIFF strip past the end", [] { return hostile::tiffHugeCount(273, 4, 2); }},
      {"TIFF 65537 strips on one row", [] { return hostile::tiffSharedRowStrips(64, 65537); }},
      {"TIFF 66049 tiles on one tile", [] { return hostile::tiffSharedTiles(4112, 4112, 16); }},
      {"TIFF 1024 strips of L*a*b*",
       [] {
         hostile::TiffPicture lab;
         lab.samples = 3;
         lab.compression = COMPRESSION_ADOBE_DEFLATE;
         lab.photometric = PHOTOMETRIC_CIELAB;
         lab.fill = hostile::TiffFill::Zero;
         lab.width = 8;
         lab.height = 1024;
         lab.rowsPerStrip = 1;
         return hostile::tiffPicture(lab);
       }},
      // Every strip reading and bit-reversing one shared MiB: 16 GiB of work.
      {"TIFF overlapping LZW strips, FillOrder 2",
       [] { return hostile::tiffOverlappingStrips(64, 16384, COMPRESSION_LZW, 1u << 20); }, true},
      // The same for deflate, at a cost the decoder can afford: read.
      {"TIFF 64 overlapping deflate strips, FillOrder 2",
       [] { return hostile::tiffOverlappingStrips(64, 64, COMPRESSION_ADOBE_DEFLATE, 1u << 20); }},
      // JPEG scans that walk every block: of a picture at the limit, about
      // the CPU limit (read or refused by the machine's speed); of smaller
      // ones, read.
      {"JPEG 66 arithmetic refinements at the limit",
       [] { return hostile::jpegRefinementScans(4096, 4096, 66, true); }},
      {"JPEG 66 Huffman refinements",
       [] { return hostile::jpegRefinementScans(512, 512, 66, false); }},
      {"JPEG 500 empty scans", [] { return hostile::jpegManyScans(1000, 1000, 500); }},
      {"JPEG arithmetic claim", [] { return hostile::jpegArithmeticClaim(1024, 1024, 3); }},
      {"JPEG 1001 scans", [] { return hostile::jpegRefinementScans(64, 48, 1001, true); }},
      {"JPEG a restart every block", [] { return hostile::jpegRestartEveryBlock(1024, 1024, 6); }},
      // PNG chunks that cost without pixels.
      {"PNG 129 zTXt of 7.9 MB",
       [] { return hostile::pngManyTexts("zTXt", 129, 7'900'000, false); }},
      {"PNG 3 iTXt of 7.9 MB after IDAT",
       [] { return hostile::pngManyTexts("iTXt", 3, 7'900'000, true); }},
      {"PNG 4000 tEXt",
       [] { return pngGray(16, 16, repeated(hostile::pngText("tEXt", 200), 4000)); }},
      {"PNG 60000 empty unknown chunks",
       [] { return pngGray(16, 16, repeated(pngChunk("prVt", {}), 60000)); }},
      {"PNG gAMA of 100 KB", [] { return pngGray(16, 16, pngChunk("gAMA", Bytes(100'000, 1))); }},
      {"PNG 30 iCCP inflating to 7.9 MB",
       [] { return pngGray(16, 16, repeated(iccp(7'900'000), 30)); }},
      {"PNG 16 MiB inflated past the rows", [] { return pngGray(16, 16, {}, {}, 16u << 20); }},
      // 350,000 empty IDAT chunks after the picture's: 4 MB.
      {"PNG empty IDAT flood", [] { return hostile::pngEmptyImageDataFlood(350'000); }},
  };
  return table;
}

TEST(HostileFiles, EachIsRefusedUntouchedOrReadAsImreadReadsIt) {
  const std::vector<Hostile> &table = hostileFiles();
  std::vector<int> loaded(table.size(), -1);
  reading::inParallel(table.size(), [&](std::size_t i) {
    SCOPED_TRACE(table[i].name);
    const std::string file = "hostile" + std::to_string(i) + ".bmp";
    const Bytes bytes = table[i].make();
    ASSERT_LE(bytes.size(), std::size_t(5) << 20);
    hostile::write(file, bytes);
    loaded[i] = reading::expectRefusedOrReadAsImread(file) ? 1 : 0;
    fixtures::removeAll(file);
  });
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].refused) {
      EXPECT_EQ(loaded[i], 0) << table[i].name;
    }
  }
}

// The pixel limit is OpenCV's own (4096 x 4096 pixels, whatever the shape):
// small files claiming a picture at the limit load, one row more is
// refused with the outputs untouched.
TEST(HostileFiles, PicturesLoadUpToThePixelLimitAndNotAbove) {
  ASSERT_EQ(image_limits::kMaxPixels, 4096u * 4096u);
  const auto bilevelPng = [](int width, int height) {
    std::vector<std::uint8_t> png;
    cv::imencode(".png", cv::Mat(height, width, CV_8UC1, cv::Scalar(255)), png,
                 {cv::IMWRITE_PNG_BILEVEL, 1});
    return png;
  };
  const auto zeroTiff = [](std::uint32_t width, std::uint32_t height) {
    hostile::TiffPicture p;
    p.width = width;
    p.height = height;
    p.compression = COMPRESSION_ADOBE_DEFLATE;
    p.fill = hostile::TiffFill::Zero;
    p.rowsPerStrip = 256;
    return hostile::tiffPicture(p);
  };
  const struct {
    const char *name;
    std::function<Bytes(std::int32_t, std::int32_t)> make;
  } formats[] = {
      {"RLE8", [](std::int32_t w, std::int32_t h) { return hostile::bmpRle8Claim(w, h); }},
      {"RLE8 top-down",
       [](std::int32_t w, std::int32_t h) { return hostile::bmpRle8Claim(w, -h); }},
      {"RLE4", [](std::int32_t w, std::int32_t h) { return hostile::bmpRle4Claim(w, h); }},
      {"1-bit BMP", [](std::int32_t w, std::int32_t h) { return hostile::bmpPlain(w, h, 1); }},
      {"PBM", [](std::int32_t w, std::int32_t h) { return hostile::pxm('4', w, h); }},
      {"bilevel PNG", bilevelPng},
      {"deflated TIFF", zeroTiff},
      {"JPEG", [](std::int32_t w, std::int32_t h) { return hostile::jpegClaim(w, h, 1, false); }},
  };
  // Each at the limit, square and (for two) long, read by the gray and the
  // colour reader (60 pixels wide: the bit-plane readers share their reads).
  reading::inParallel(std::size(formats), [&](std::size_t i) {
    const auto &f = formats[i];
    const std::string file = "limit" + std::to_string(i) + ".bmp";
    for (const cv::Size &s : {cv::Size(4096, 4096), cv::Size(8192, 2048)}) {
      if (s.width != s.height && i % 4 != 0) continue;
      SCOPED_TRACE(testing::Message() << f.name << " " << s.width << " x " << s.height);
      hostile::write(file, f.make(s.width, s.height));
      const reading::Outputs got = reading::readAll(file, 60, 8);
      ASSERT_FALSE(got.gray.empty());
      ASSERT_FALSE(got.rgb.empty());
      reading::expectEqual(got, reading::asImread(file, 60, 8));
      hostile::write(file, f.make(s.width, s.height + 1));
      refusal::expectEveryReaderRefuses(file.c_str());
    }
    fixtures::removeAll(file);
  });
}

// The file is opened once, without blocking, and must be a regular file
// within the size cap there: a FIFO in its place neither blocks nor loads,
// nor does a device, a folder or a file past the cap (which is never read).
TEST(HostileFiles, OnlyRegularFilesWithinTheCapAreRead) {
  fixtures::removeAll("fifo.bmp");
  ASSERT_EQ(mkfifo("fifo.bmp", 0600), 0);
  std::filesystem::create_directories("folder.bmp");
  // A BMP that loads, then the same grown past the cap (sparse: no bytes
  // are written).
  hostile::write("capped.bmp", hostile::bmpPlain(64, 8, 8));
  ASSERT_TRUE(reading::readAll("capped.bmp", 64, 8).anyLoaded());
  hostile::write("over_cap.bmp", hostile::bmpPlain(64, 8, 8));
  ASSERT_EQ(::truncate("over_cap.bmp", off_t(image_limits::kMaxFileBytes) + 1), 0);
  for (const char *file : {"fifo.bmp", "/dev/zero", "folder.bmp", "over_cap.bmp"}) {
    SCOPED_TRACE(file);
    refusal::expectEveryReaderRefuses(file);
  }
  fixtures::removeAll("fifo.bmp");
  fixtures::removeAll("over_cap.bmp");
}

}  // namespace
