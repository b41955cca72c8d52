// Numbered copies, batch conversion and the self-test patterns. Shows HighGUI
// windows (on Qt's offscreen platform under ctest).
#include "image_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "dir_list.h"
#include "fixtures.h"
#include "hostile_tiff.h"
#include "zel_dll.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

// A property read below zero counts as no window of that name; the autosize flag is only the
// probe, its value is not checked.
bool windowExists(const char *name) {
  return cv::getWindowProperty(name, cv::WND_PROP_AUTOSIZE) >= 0;
}

// A fresh folder per test, so listings and outputs stay apart.
std::string freshFolder(const std::string &name) {
  // Removing first drops files left by an earlier run, which would otherwise show up in the
  // listings and in the "does not exist" checks; removing a missing folder is not an error.
  fs::remove_all(name);
  fs::create_directories(name);
  return name;
}

// cv::Mat takes rows first, so white(300, 320) is 300 wide and 320 tall.
cv::Mat white(int width, int height) {
  return cv::Mat(height, width, CV_8UC1, cv::Scalar(255));
}

// What a numbered copy must look like: scaled, the serial stamped in black.
cv::Mat expectedStamp(const cv::Mat &source, int width, int height, const char *serial) {
  // Linear scaling, then the serial drawn at (150, 300) with scale 18, thickness 10 and
  // anti-aliasing; the tests compare against this with an infinity norm of 0, so any change in
  // font, position or interpolation must be matched here.
  cv::Mat m;
  cv::resize(source, m, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  cv::putText(m, serial, cv::Point(150, 300), cv::FONT_HERSHEY_PLAIN, 18.0, cv::Scalar::all(0), 10,
              cv::LINE_AA);
  return m;
}

// A 640x480 ramp asked for 3 copies at 1024x768 gives exactly the serials 00001 to 00003, five
// digits with leading zeros, and no fourth.
TEST(ImageAddSerialNumber, WritesNumberedStampedCopies) {
  const std::string dir = freshFolder("numbered");
  const cv::Mat source = fixtures::ramp(640, 480);
  ASSERT_TRUE(cv::imwrite(dir + "/a.bmp", source));
  ASSERT_TRUE(ImageAddSerialNumber((dir + "/a.bmp").c_str(), 1024, 768, 3));
  for (const char *serial : {"00001", "00002", "00003"}) {
    const std::string name = dir + "/a_" + serial + ".bmp";
    ASSERT_TRUE(fixtures::exists(name)) << name;
    // The 8-bit gray ramp source keeps a bit count of 8 in its copies.
    EXPECT_EQ(fixtures::bmpBitCount(name), 8);
    const cv::Mat copy = cv::imread(name, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(copy.size(), cv::Size(1024, 768));
    // An infinity norm of 0 means every pixel equals the expected stamp, not just most of them.
    EXPECT_EQ(cv::norm(copy, expectedStamp(source, 1024, 768, serial), cv::NORM_INF), 0) << serial;
  }
  EXPECT_FALSE(fixtures::exists(dir + "/a_00004.bmp"));
  EXPECT_TRUE(windowExists(zel::images::kStampWindow));
}

// A folder named b_00002.bmp makes the save of serial 2 fail. The call still returns true, and
// serial 1 is written.
TEST(ImageAddSerialNumber, FailedSaveDoesNotUseUpItsSerial) {
  const std::string dir = freshFolder("blocked");
  ASSERT_TRUE(cv::imwrite(dir + "/b.bmp", white(400, 400)));
  fs::create_directories(dir + "/b_00002.bmp");  // serial 2 cannot be written
  EXPECT_TRUE(ImageAddSerialNumber((dir + "/b.bmp").c_str(), 400, 400, 3));
  EXPECT_TRUE(fixtures::exists(dir + "/b_00001.bmp"));
  // The serial only advances after a save works, so attempts 2 and 3 both fail on serial 2, and
  // b_00003.bmp never appears.
  EXPECT_FALSE(fixtures::exists(dir + "/b_00003.bmp"));  // attempts 2 and 3 both used serial 2
}

// Fails the `nth` allocation of a matrix of `size` and `type` as memory
// running out does; every other allocation is OpenCV's own.
class FailingAllocator : public cv::MatAllocator {
 public:
  FailingAllocator(cv::Size size, int type, int nth) : m_size(size), m_type(type), m_nth(nth) {}
  // Only 2-D allocations of the given size and type are counted, because the && stops before
  // ++m_seen for any other shape. The nth match throws std::bad_alloc; every other call goes to
  // the standard allocator.
  cv::UMatData *allocate(int dims, const int *sizes, int type, void *data, size_t *step,
                         cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    if (dims == 2 && sizes[0] == m_size.height && sizes[1] == m_size.width && type == m_type &&
        ++m_seen == m_nth) {
      throw std::bad_alloc();
    }
    return m_std->allocate(dims, sizes, type, data, step, flags, usage);
  }
  // The UMat overload passes straight through and is neither counted nor failed.
  bool allocate(cv::UMatData *data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    return m_std->allocate(data, flags, usage);
  }
  void deallocate(cv::UMatData *data) const override { m_std->deallocate(data); }
  int seen() const { return m_seen; }

 private:
  // Taken from the standard allocator rather than the default one. The default is this object
  // while the test runs, so delegating to it would recurse.
  cv::MatAllocator *m_std = cv::Mat::getStdAllocator();
  cv::Size m_size;
  int m_type, m_nth;
  // It is mutable because allocate is a const override.
  mutable int m_seen = 0;
};

// An attempt that throws (its scaled picture cannot be allocated) uses up
// that attempt alone: the later ones still write their copies.
TEST(ImageAddSerialNumber, AnAttemptThatThrowsUsesUpOneAttempt) {
  const std::string dir = freshFolder("throwing");
  ASSERT_TRUE(cv::imwrite(dir + "/c.bmp", white(400, 400)));
  // sizes[0] is rows, so this matches a 1000-wide, 700-tall single-channel matrix, and the second
  // such allocation throws.
  FailingAllocator failing(cv::Size(1000, 700), CV_8UC1, 2);  // the second attempt's scaling
  cv::MatAllocator *const previous = cv::Mat::getDefaultAllocator();
  // Both the install and the restore come before any assertion, so a failed check cannot leave the
  // failing allocator in place for later tests.
  cv::Mat::setDefaultAllocator(&failing);
  const bool result = ImageAddSerialNumber((dir + "/c.bmp").c_str(), 1000, 700, 3);
  cv::Mat::setDefaultAllocator(previous);
  EXPECT_TRUE(result);
  // Three matching allocations over three attempts show that the thrown attempt did not stop the
  // loop.
  EXPECT_EQ(failing.seen(), 3);
  EXPECT_TRUE(fixtures::exists(dir + "/c_00001.bmp"));
  // The attempt that threw did not advance the serial, so the third attempt writes 00002.
  EXPECT_TRUE(fixtures::exists(dir + "/c_00002.bmp"));  // written by the third attempt
  EXPECT_FALSE(fixtures::exists(dir + "/c_00003.bmp"));
}

// The last extension of the file name is replaced by _NNNNN.bmp. A name without one just gets the
// suffix, and a dot in a folder name does not count as an extension.
TEST(ImageAddSerialNumber, NumberedNamesReplaceTheExtension) {
  const std::string dir = freshFolder("names");
  fs::create_directories(dir + "/set.2");
  const struct {
    std::string source, first;
  } cases[] = {
      {dir + "/ring.png", dir + "/ring_00001.bmp"},
      {dir + "/ring", dir + "/ring_00001.bmp"},
      {dir + "/set.2/ring", dir + "/set.2/ring_00001.bmp"},
      {dir + "/50%d.x.bmp", dir + "/50%d.x_00001.bmp"},
  };
  for (const auto &c : cases) {
    // A BMP under any name (the encoder goes by the extension).
    ASSERT_TRUE(cv::imwrite(dir + "/tmp.bmp", white(300, 320)));
    fs::rename(dir + "/tmp.bmp", c.source);
    // The 300x320 source is scaled to 320x320.
    EXPECT_TRUE(ImageAddSerialNumber(c.source.c_str(), 320, 320, 1)) << c.source;
    EXPECT_TRUE(fixtures::exists(c.first)) << c.first;
  }
}

TEST(ImageAddSerialNumber, RefusesUnusableNamesAndWritesNothingElse) {
  const std::string dir = freshFolder("refused");
  // A null, empty or 260-character name returns false.
  EXPECT_FALSE(ImageAddSerialNumber(nullptr, 64, 64, 1));
  EXPECT_FALSE(ImageAddSerialNumber("", 64, 64, 1));
  EXPECT_FALSE(ImageAddSerialNumber(std::string(260, 'x').c_str(), 64, 64, 1));
  // The stem plus "_00001.bmp" must fit in 259 characters.
  EXPECT_FALSE(ImageAddSerialNumber((dir + "/" + std::string(250 - dir.size() - 1, 'x')).c_str(),
                                    64, 64, 1));
  // At 249 + 10 = 259 characters the name is taken. The source does not exist, so nothing is
  // written.
  EXPECT_TRUE(ImageAddSerialNumber((dir + "/" + std::string(249 - dir.size() - 1, 'x')).c_str(), 64,
                                   64, 1));
  // A usable name whose source is missing, and count 0, write nothing.
  ASSERT_TRUE(cv::imwrite(dir + "/c.bmp", white(64, 64)));
  // A count of 0, a missing source and a zero width each return true without writing.
  EXPECT_TRUE(ImageAddSerialNumber((dir + "/c.bmp").c_str(), 64, 64, 0));
  EXPECT_TRUE(ImageAddSerialNumber((dir + "/missing.bmp").c_str(), 64, 64, 2));
  EXPECT_TRUE(ImageAddSerialNumber((dir + "/c.bmp").c_str(), 0, 64, 1));
  // Only the source is left, so none of the calls above created a file.
  EXPECT_EQ(platform::listFolder(dir), Names{"c.bmp"});
}

// 1-bit and 4-bit BMP sources keep their depth, other sources their own.
TEST(ImageAddSerialNumber, CopiesKeepTheSourceDepth) {
  const std::string dir = freshFolder("depths");
  // Each depth is written as a gray BMP of 500x400 and copied at 640x480.
  for (int bpp : {1, 4, 8, 24}) {
    SCOPED_TRACE(bpp);
    const std::string source = dir + "/d" + std::to_string(bpp) + ".bmp";
    fixtures::writeGrayBmp(source, white(500, 400), bpp);
    ASSERT_TRUE(ImageAddSerialNumber(source.c_str(), 640, 480, 1));
    const std::string copy = dir + "/d" + std::to_string(bpp) + "_00001.bmp";
    EXPECT_EQ(fixtures::bmpBitCount(copy), bpp);
    // The digits are black, the rest stays white.
    const cv::Mat gray = cv::imread(copy, cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(gray.size(), cv::Size(640, 480));
    const cv::Mat expected = expectedStamp(white(640, 480), 640, 480, "00001");
    // Pixel (10, 10) lies away from the digits and must stay white.
    EXPECT_EQ(gray.at<std::uint8_t>(10, 10), 255);
    int black = 0, expectedBlack = 0;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        black += gray.at<std::uint8_t>(y, x) < 128;
        expectedBlack += expected.at<std::uint8_t>(y, x) < 128;
      }
    }
    // Lower depths may shift edge pixels, so only the count of dark pixels is compared, within 2%
    // of the expected stamp. An expected 5000 allows a difference of 100, rounded down by integer
    // division.
    EXPECT_NEAR(black, expectedBlack, expectedBlack / 50);
  }
  // A three-channel source gives a 24-bit copy.
  const cv::Mat colour(400, 400, CV_8UC3, cv::Scalar(10, 200, 30));
  ASSERT_TRUE(cv::imwrite(dir + "/colour.png", colour));
  ASSERT_TRUE(ImageAddSerialNumber((dir + "/colour.png").c_str(), 400, 400, 1));
  EXPECT_EQ(fixtures::bmpBitCount(dir + "/colour_00001.bmp"), 24);
}

// A TIFF lying on its side (orientation 5 to 8) is turned by OpenCV's
// decoder in the unchanged read as well: copied as the readers load it.
TEST(ImageAddSerialNumber, CopiesTurnedTiffsUpright) {
  const std::string dir = freshFolder("turned");
  // Orientations 5 to 8 swap the axes: the file stores 480x640, and the decoder returns 640x480.
  for (int orientation = 5; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    hostile::TiffPicture p;
    p.width = 480;
    p.height = 640;
    p.orientation = orientation;
    const std::string source = dir + "/t" + std::to_string(orientation) + ".tif";
    fixtures::writeFile(source, hostile::tiffPicture(p));
    ASSERT_TRUE(ImageAddSerialNumber(source.c_str(), 640, 480, 1));
    const std::string copy = dir + "/t" + std::to_string(orientation) + "_00001.bmp";
    ASSERT_TRUE(fixtures::exists(copy));
    // The expectation is built from the decoded, turned picture, not from the stored layout.
    const cv::Mat upright = cv::imread(source, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(upright.size(), cv::Size(640, 480));
    EXPECT_EQ(cv::norm(cv::imread(copy, cv::IMREAD_UNCHANGED),
                       expectedStamp(upright, 640, 480, "00001"), cv::NORM_INF),
              0);
  }
}

TEST(ImageTools, BitDepthProbe) {
  const std::string dir = freshFolder("bpp");
  for (int bpp : {1, 4, 8, 24}) {
    const std::string name = dir + "/p" + std::to_string(bpp) + ".bmp";
    fixtures::writeGrayBmp(name, fixtures::ramp(33, 7), bpp);
    // Each gray BMP reports the bit count it was written with.
    EXPECT_EQ(zel::images::GetImageFileBpp(name.c_str()), bpp);
  }
  ASSERT_TRUE(cv::imwrite(dir + "/p.png", fixtures::ramp(33, 7)));
  // A three-byte file starting "BM" is too short to carry a header, so it gives 0, like a PNG, a
  // missing file, a folder or null.
  fixtures::writeFile(dir + "/t.bmp", Bytes{'B', 'M', 'x'});
  EXPECT_EQ(zel::images::GetImageFileBpp((dir + "/p.png").c_str()), 0);  // BMP only
  EXPECT_EQ(zel::images::GetImageFileBpp((dir + "/t.bmp").c_str()), 0);
  EXPECT_EQ(zel::images::GetImageFileBpp((dir + "/none.bmp").c_str()), 0);
  EXPECT_EQ(zel::images::GetImageFileBpp(dir.c_str()), 0);
  EXPECT_EQ(zel::images::GetImageFileBpp(nullptr), 0);
}

TEST(ImageTools, ListFolderFilesTakesTheFolderPart) {
  const std::string dir = freshFolder("listed");
  fs::create_directories(dir + "/sub");
  fixtures::writeFile(dir + "/m2.bmp", {});
  fixtures::writeFile(dir + "/m1.bmp", {});
  const Names all = {dir + "/m1.bmp", dir + "/m2.bmp", dir + "/sub"};
  Names list = {"stale"};
  // The folder part runs up to the last '/' or '\', so a file name, a trailing slash, a backslash
  // part or a wildcard all list the same folder. Each call replaces the list rather than appending
  // to it.
  for (const std::string &path : {dir + "/m1.bmp", dir + "/", dir + "\\anything", dir + "/x*"}) {
    zel::images::ListFolderFiles(path.c_str(), list);
    // Entries come back as folder-joined paths in sorted order, with subfolders included: m2.bmp
    // was written first but is listed second.
    EXPECT_EQ(list, all) << path;
  }
  // The last component is the file part: "listed" lists the working directory.
  zel::images::ListFolderFiles(dir.c_str(), list);
  EXPECT_NE(std::find(list.begin(), list.end(), dir), list.end());
  for (const std::string &name : list) {
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
  }
  // A missing folder, like a null name, leaves the list empty.
  zel::images::ListFolderFiles((dir + "/missing/x").c_str(), list);
  EXPECT_TRUE(list.empty());
  list = {"stale"};
  zel::images::ListFolderFiles(nullptr, list);
  EXPECT_TRUE(list.empty());
}

TEST(BatchImage2Bin, ConvertsEveryImageOfTheFolder) {
  const std::string dir = freshFolder("batch");
  // a already has the target size, and b must be scaled.
  const cv::Mat a = fixtures::ramp(1920, 1080), b = fixtures::ramp(1024, 768);
  ASSERT_TRUE(cv::imwrite(dir + "/mask1.bmp", a));
  ASSERT_TRUE(cv::imwrite(dir + "/mask2.bmp", b));
  fixtures::writeFile(dir + "/notes.txt", Bytes{'h', 'i'});
  fs::create_directories(dir + "/sub.bmp");

  // Every image in the folder is converted, not just the named one. Each output is the full image
  // name with ".bin" appended.
  ASSERT_TRUE(BatchImage2Bin((dir + "/mask1.bmp").c_str(), 1920, 1080));
  Bytes expected(1920 * 1080), scaled(1920 * 1080);
  // A source of the target size must match pixel2bin on its raw pixels. The buffers hold one byte
  // per pixel.
  ASSERT_NE(pixel2bin(a.ptr(), 1920, 1080, 0xFF, expected.data()), nullptr);
  EXPECT_EQ(fixtures::readFile(dir + "/mask1.bmp.bin"), expected);
  ASSERT_NE(GetGrayBinFormat((dir + "/mask2.bmp").c_str(), 1920, 1080, 0xFF, scaled.data()),
            nullptr);
  EXPECT_EQ(fixtures::readFile(dir + "/mask2.bmp.bin"), scaled);
  // A text file and a folder whose name ends in .bmp give no output.
  EXPECT_FALSE(fixtures::exists(dir + "/notes.txt.bin"));
  EXPECT_FALSE(fixtures::exists(dir + "/sub.bmp.bin"));

  // Again: the .bin files are no images and are skipped, the rest rewritten.
  ASSERT_TRUE(BatchImage2Bin((dir + "/").c_str(), 1920, 1080));
  EXPECT_FALSE(fixtures::exists(dir + "/mask1.bmp.bin.bin"));
  // 2073600 = 1920 x 1080, so the second run rewrote the file at the same size.
  EXPECT_EQ(fixtures::readFile(dir + "/mask1.bmp.bin").size(), 2073600u);
}

TEST(BatchImage2Bin, WidthOfAMultipleOfEightOnly) {
  const std::string dir = freshFolder("widths");
  ASSERT_TRUE(cv::imwrite(dir + "/m.bmp", fixtures::ramp(1920, 1080)));
  // 1004 is not a multiple of 8. The call still returns true but writes nothing.
  EXPECT_TRUE(BatchImage2Bin((dir + "/m.bmp").c_str(), 1004, 1080));
  EXPECT_FALSE(fixtures::exists(dir + "/m.bmp.bin"));
  EXPECT_TRUE(BatchImage2Bin((dir + "/m.bmp").c_str(), 1000, 1080));  // 1000 = 8 x 125
  // A 1000x1080 target gives 1000 x 1080 bytes.
  EXPECT_EQ(fixtures::readFile(dir + "/m.bmp.bin").size(), 1000u * 1080);
}

TEST(BatchImage2Bin, RefusalsAndNameLimits) {
  const std::string dir = freshFolder("limits");
  EXPECT_FALSE(BatchImage2Bin(nullptr, 64, 8));
  // Returns false when the folder holds no image or does not exist.
  EXPECT_FALSE(BatchImage2Bin((dir + "/x").c_str(), 64, 8));          // empty folder
  EXPECT_FALSE(BatchImage2Bin((dir + "/missing/x").c_str(), 64, 8));  // no folder
  ASSERT_TRUE(cv::imwrite(dir + "/m.bmp", fixtures::ramp(64, 8)));
  // 260 characters are taken, 261 are not.
  const std::string name260 = dir + "/" + std::string(260 - dir.size() - 1, 'n');
  ASSERT_EQ(name260.size(), 260u);
  // A 261-character name is refused before anything is written.
  EXPECT_FALSE(BatchImage2Bin((name260 + "n").c_str(), 64, 8));
  EXPECT_FALSE(fixtures::exists(dir + "/m.bmp.bin"));
  EXPECT_TRUE(BatchImage2Bin(name260.c_str(), 64, 8));
  // 64 x 8 = 512 bytes.
  EXPECT_EQ(fixtures::readFile(dir + "/m.bmp.bin").size(), 512u);
}

// The tools decode through the same pixel limit as the loaders.
TEST(ImageTools, PicturesAboveThePixelLimitAreNeitherCopiedNorConverted) {
  const std::string dir = freshFolder("bombs");
  // The header claims 30000 x 30000 = 900,000,000 pixels.
  fixtures::writeRle8Claim(dir + "/bomb.bmp", 30000, 30000);
  ASSERT_TRUE(cv::imwrite(dir + "/m.bmp", fixtures::ramp(64, 8)));
  // Both calls still return true. The oversized picture is skipped, and the other picture in the
  // folder is converted.
  EXPECT_TRUE(ImageAddSerialNumber((dir + "/bomb.bmp").c_str(), 64, 8, 1));
  EXPECT_FALSE(fixtures::exists(dir + "/bomb_00001.bmp"));
  EXPECT_TRUE(BatchImage2Bin((dir + "/").c_str(), 64, 8));
  EXPECT_FALSE(fixtures::exists(dir + "/bomb.bmp.bin"));
  EXPECT_EQ(fixtures::readFile(dir + "/m.bmp.bin").size(), 512u);
}

// A numbered copy reads as the gray readers do: a 16-bit PNG past the
// pixel limit (a small file) gives no copy; one at the limit does.
TEST(ImageAddSerialNumber, CopiesOnlyPicturesWithinThePixelLimit) {
  const std::string dir = freshFolder("limit");
  // 4097 rows x 4096 = 16,781,312 pixels, one row past 4096 x 4096 = 16,777,216. A uniform 16-bit
  // picture compresses to a small PNG.
  ASSERT_TRUE(cv::imwrite(dir + "/deep.png", cv::Mat(4097, 4096, CV_16UC1, cv::Scalar(4000))));
  ASSERT_TRUE(cv::imwrite(dir + "/edge.png", cv::Mat(4096, 4096, CV_16UC1, cv::Scalar(4000))));
  EXPECT_TRUE(ImageAddSerialNumber((dir + "/deep.png").c_str(), 1920, 1080, 1));
  EXPECT_FALSE(fixtures::exists(dir + "/deep_00001.bmp"));
  EXPECT_TRUE(ImageAddSerialNumber((dir + "/edge.png").c_str(), 1920, 1080, 1));
  EXPECT_TRUE(fixtures::exists(dir + "/edge_00001.bmp"));
}

TEST(BatchImage2Bin, PlainNameListsTheWorkingDirectory) {
  const std::string dir = freshFolder("cwd");
  ASSERT_TRUE(cv::imwrite(dir + "/here.bmp", fixtures::ramp(64, 8)));
  const fs::path previous = fs::current_path();
  // The working directory is switched and restored before any assertion, so a failure cannot leave
  // later tests running in this folder.
  fs::current_path(dir);
  // A name with no separator makes the working directory the folder, so here.bmp is converted.
  const bool listed = BatchImage2Bin("anything.bmp", 64, 8);
  fs::current_path(previous);
  EXPECT_TRUE(listed);
  EXPECT_EQ(fixtures::readFile(dir + "/here.bmp.bin").size(), 512u);
}

TEST(TestMe, WritesTheFivePatternFiles) {
  const std::string dir = freshFolder("selftest");
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  // The pattern files are written to the working directory, and 0 means success.
  const int result = TestMe();
  fs::current_path(previous);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(platform::listFolder(dir).size(), 5u);
  const auto at = [&](const std::string &name) { return dir + "/" + name; };

  // The names begin with GBK bytes, passed to the file system unchanged.
  EXPECT_EQ(zel::images::halfPatternBmpName(),
            "\xBA\xDA\xB0\xD7"
            "1920x1080.bmp");
  EXPECT_EQ(zel::images::stripesPatternBinName(),
            "\xBA\xE1\xCC\xF5\xCE\xC6"
            "11111920x1080.bin");
  EXPECT_EQ(zel::images::gradientPatternBinName(),
            "\xBA\xE1\xBD\xA5\xB1\xE4"
            "1920x1080.bin");

  // The three pattern BMPs must each be 1920x1080 single-channel 8-bit.
  const cv::Mat half = cv::imread(at(zel::images::halfPatternBmpName()), cv::IMREAD_UNCHANGED);
  const cv::Mat stripes =
      cv::imread(at(zel::images::stripesPatternBmpName()), cv::IMREAD_UNCHANGED);
  const cv::Mat gradient =
      cv::imread(at(zel::images::gradientPatternBmpName()), cv::IMREAD_UNCHANGED);
  for (const cv::Mat *m : {&half, &stripes, &gradient}) {
    ASSERT_EQ(m->size(), cv::Size(1920, 1080));
    ASSERT_EQ(m->type(), CV_8UC1);
  }
  const Bytes stripesBin = fixtures::readFile(at(zel::images::stripesPatternBinName()));
  const Bytes gradientBin = fixtures::readFile(at(zel::images::gradientPatternBinName()));
  // 259200 = 1920 x 1080 / 8, one bit per pixel, giving 240 bytes per row.
  ASSERT_EQ(stripesBin.size(), 259200u);
  ASSERT_EQ(gradientBin.size(), 259200u);
  for (int y = 0; y < 1080; ++y) {
    // The stripes switch every 10 rows: rows 0-9 are 0x00, rows 10-19 are 0xFF, and so on.
    const std::uint8_t band = (y / 10) % 2 ? 0xFF : 0x00;
    // The gradient bin thresholds y % 256 at 128: row 130 gives 0xFF, row 300 (44) gives 0x00.
    const std::uint8_t top = (y % 256) >= 128 ? 0xFF : 0x00;
    // The top 540 rows of the half pattern are black and the rest white.
    ASSERT_EQ(half.at<std::uint8_t>(y, 0), y < 540 ? 0 : 255) << y;
    ASSERT_EQ(stripes.at<std::uint8_t>(y, 1919), band) << y;
    // The gradient BMP runs down the rows, so column 7 holds y % 256.
    ASSERT_EQ(gradient.at<std::uint8_t>(y, 7), y % 256) << y;
    ASSERT_EQ(Bytes(stripesBin.begin() + 240 * y, stripesBin.begin() + 240 * (y + 1)),
              Bytes(240, band))
        << y;
    ASSERT_EQ(Bytes(gradientBin.begin() + 240 * y, gradientBin.begin() + 240 * (y + 1)),
              Bytes(240, top))
        << y;
  }
  // The self-test leaves its HighGUI window open.
  EXPECT_TRUE(windowExists(zel::images::kTestWindow));
}

}  // namespace
