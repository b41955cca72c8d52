// Frame download: batches of 100 behind the black prelude, the board memory
// layout, frame files that cannot be converted, frames of more than 8 planes,
// downloads cut short at the end of the board memory, and the timing modes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "adapter_fixture.h"

namespace dmdtest {
namespace {

constexpr std::uint32_t F07 = 98304;  // one plane of 1024 x 768, one frame at gray 1

std::uint8_t white(int, int) {
  return 255;
}

// Five distinguishable images: image k lights the columns whose byte index is k mod 5.
template <int K>
std::uint8_t stripe(int x, int) {
  return (x / 8) % 5 == K ? 255 : 0;
}

std::vector<std::uint8_t> readMemory(const sim::Board &board, std::uint64_t at, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  sim::fpgaModel(board)->memory().read(at, bytes.data(), n);
  return bytes;
}

bool allZero(const std::vector<std::uint8_t> &bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// A frame of stripe k at gray 1: byte g of each 128-byte row is 0xFF when
// g mod 5 == k.
bool isStripe(const std::vector<std::uint8_t> &frame, int k) {
  for (std::size_t g = 0; g < frame.size(); ++g)
    if (frame[g] != (((g % 128) % 5) == std::size_t(k) ? 0xFF : 0x00)) return false;
  return true;
}

int count(const std::string &text, const std::string &what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class AdapterDownload : public OpenAdapterSuite {
 protected:
  static void SetUpTestSuite() {
    writeBitmap("white.bmp", 64, 48, white);
    writeBitmap("stripe0.bmp", 1024, 768, stripe<0>);
    writeBitmap("stripe1.bmp", 1024, 768, stripe<1>);
    writeBitmap("stripe2.bmp", 1024, 768, stripe<2>);
    writeBitmap("stripe3.bmp", 1024, 768, stripe<3>);
    writeBitmap("stripe4.bmp", 1024, 768, stripe<4>);
    OpenAdapterSuite::SetUpTestSuite();
  }
  void SetUp() override {
    s_adapter->stopDisplay();
    s_board->clearLogs();
  }
  static std::vector<std::string> stripes(int n) {
    std::vector<std::string> files;
    for (int i = 0; i < n; ++i) files.push_back("stripe" + std::to_string(i % 5) + ".bmp");
    return files;
  }
};

TEST_F(AdapterDownload, BatchesOfAHundredBehindThePrelude) {
  s_adapter->setImageFiles(stripes(250));
  Capture capture;
  ASSERT_TRUE(s_adapter->initAndDownload(5000, 0, 1, InputTrigger::SINGLE_FRAME,
                                         OutputTrigger::ALL_FRAMES));
  Output o = capture.finish();
  EXPECT_EQ(s_adapter->imageCount(), 250);
  EXPECT_TRUE(s_adapter->imagesDownloaded());

  // The prelude, then loads of 100, 100 and 50 frames at F, 101 F and 201 F.
  const std::uint32_t unit = F07 / 16;
  EXPECT_EQ(writesTo(*s_board, ZEL_REG_LOAD_ADDR),
            (std::vector<std::uint32_t>{0, unit, 101 * unit, 201 * unit}));
  EXPECT_EQ(writesTo(*s_board, ZEL_REG_LOAD_SIZE),
            (std::vector<std::uint32_t>{unit, 100 * unit, 100 * unit, 50 * unit}));
  // The progress numbering restarts with every batch.
  EXPECT_EQ(count(o.out, " \n      1  "), 3);
  EXPECT_EQ(count(o.out, " \n      2  "), 2);
  EXPECT_EQ(count(o.out, " \n      3  "), 0);
  EXPECT_TRUE(o.printed("\n   Download for the    3 time. \n"));
  EXPECT_TRUE(o.printed("         Have download    250 pictures\n"));

  EXPECT_TRUE(allZero(readMemory(*s_board, 0, F07)));
  for (int i = 0; i < 250; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(isStripe(readMemory(*s_board, std::uint64_t(i + 1) * F07, F07), i % 5));
  }
}

// A frame file that cannot be converted keeps its place as a black frame, so
// the later frames stay at the positions their list gives them.
TEST_F(AdapterDownload, UnreadableFileKeepsItsSlotBlack) {
  {
    // Named once however often it comes, for the DMD object's line.
    s_adapter->setImageFiles({"missing.bmp", "stripe2.bmp", "missing.bmp"});
    Capture capture;
    EXPECT_TRUE(s_adapter->initAndDownload(5000, 0, 1, 0, 0));
    capture.finish();
    EXPECT_EQ(s_adapter->unconvertedFiles(), std::vector<std::string>{"missing.bmp"});
  }
  s_adapter->setImageFiles({"stripe0.bmp", "missing.bmp", "stripe2.bmp", "stripe3.bmp"});
  Capture capture;
  EXPECT_TRUE(s_adapter->initAndDownload(5000, 0, 1, 0, 0));
  Output o = capture.finish();
  EXPECT_EQ(count(o.out, " error! "), 1);
  EXPECT_TRUE(o.printed(" \n      1  . error! ..\n "));
  EXPECT_EQ(s_adapter->imageCount(), 4);
  EXPECT_TRUE(isStripe(readMemory(*s_board, 1 * F07, F07), 0));
  EXPECT_TRUE(allZero(readMemory(*s_board, 2 * F07, F07)));
  EXPECT_TRUE(isStripe(readMemory(*s_board, 3 * F07, F07), 2));
  EXPECT_TRUE(isStripe(readMemory(*s_board, 4 * F07, F07), 3));
}

// The batch buffer is reused: an unreadable file at the head of the second
// batch must not show the frame the first batch left in its slot.
TEST_F(AdapterDownload, UnreadableFileInAReusedSlotIsBlack) {
  std::vector<std::string> files = stripes(100);
  files.push_back("missing.bmp");
  files.push_back("stripe1.bmp");
  s_adapter->setImageFiles(files);
  Capture capture;
  EXPECT_TRUE(s_adapter->initAndDownload(5000, 0, 1, 0, 0));
  capture.finish();
  EXPECT_EQ(s_adapter->imageCount(), 102);
  EXPECT_TRUE(isStripe(readMemory(*s_board, 1 * F07, F07), 0));
  EXPECT_TRUE(allZero(readMemory(*s_board, 101 * F07, F07)));
  EXPECT_TRUE(isStripe(readMemory(*s_board, 102 * F07, F07), 1));
}

// Beyond 8 planes the converter writes only the planes of the mask's low
// byte; the others are black in every frame.
TEST_F(AdapterDownload, PlanesBeyondTheConverterAreBlack) {
  s_adapter->setImageFiles({"white.bmp", "white.bmp"});
  Capture capture;
  ASSERT_TRUE(s_adapter->initAndDownload(30000, 0, 9, 0, 0));
  Output o = capture.finish();
  EXPECT_TRUE(o.printed("\n  Bitmask: FF80 \n"));
  const std::uint32_t frame = 9 * F07;
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    const auto bytes = readMemory(*s_board, std::uint64_t(i) * frame, frame);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + F07, [](auto b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(bytes.begin() + F07, bytes.end(), [](auto b) { return b == 0; }));
  }
  EXPECT_EQ(s_board->peek(ZEL_REG_GRAY) >> 24, 8u);
}

TEST_F(AdapterDownload, EmptyListSendsNothing) {
  s_adapter->setImageFiles({});
  s_board->clearLogs();
  Capture capture;
  EXPECT_FALSE(s_adapter->initAndDownload(5000, 0, 1, 0, 0));
  Output o = capture.finish();
  EXPECT_TRUE(o.printed("\n  Are you kidding? You havn't seleceted image files. \n"));
  EXPECT_TRUE(o.printed("\n  Initialize Device Fail .\n "));
  EXPECT_TRUE(s_board->registerLog().empty());
  EXPECT_FALSE(s_adapter->imagesDownloaded());
  EXPECT_EQ(s_adapter->triggerHistory().size(), 1u);  // the set-up counts all the same
}

// The adapter's own mode test, made before the library is asked: normal
// mode, fast-clear mode, or neither (refused, no traffic, the active time
// replaced all the same). 1024 x 768: 30 us offset, so s = 43.
TEST_F(AdapterDownload, TimingModes) {
  struct Case {
    std::uint32_t gray, active, blank;
    const char *mode;  // nullptr: neither
  };
  const char *normal = "\n\n  Set Normal Mode !  \n\n";
  const char *fast = "\n\n  Set Fast clear Mode !  \n\n";
  const Case cases[] = {
      {1, 5000, 0, normal},     {1, 43, 43, normal},  // N = 43 exactly, blank = s
      {1, 43, 42, nullptr},                           // blank below s, and fast clear needs 3 s
      {8, 10965, 0, normal},                          // N = 43 x 255 = 10965
      {8, 10964, 129, fast},                          // below N, blank 3 s
      {8, 3479, 129, fast},                           // 13.64 x 255 = 3478.2
      {8, 3478, 129, nullptr},                        // just below the fast-clear plane time
      {8, 10964, 128, nullptr},                       // blank below 3 s
      {4, 600, 200, fast},                            // T = 645
      {4, 600, 100, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.gray << " " << c.active << " " << c.blank);
    s_board->clearLogs();
    Capture capture;
    const bool ok = s_adapter->setFrequency(c.gray, c.active, c.blank);
    Output o = capture.finish();
    EXPECT_EQ(s_adapter->activeTime(), c.active);
    if (c.mode != nullptr) {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(o.printed(c.mode));
      EXPECT_EQ(o.logged("Fast clear"), c.mode == fast);
      EXPECT_FALSE(s_board->registerLog().empty());
    } else {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(
          o.printed("\n\n  Neither Mode ! \n\n  Improper ActiveTime / BlankTime setting !"));
      EXPECT_TRUE(o.logged("\n\n  Neither Mode !  \n"));
      EXPECT_TRUE(s_board->registerLog().empty());
    }
  }
}

// Every matching entry of the pattern's folder is listed, with the folder part
// in front; the wide form gives bare names. Selecting by pattern sorts.
TEST_F(AdapterDownload, ListingAndSelectingByPattern) {
  std::filesystem::create_directories("masks/sub");
  for (const char *name : {"masks/b.bmp", "masks/a.bmp", "masks/c.txt", "masks/d.BMP"})
    std::ofstream(name) << "x";
  std::vector<std::string> files{"left over"};
  s_adapter->listFiles("masks/*.bmp", files);
  EXPECT_EQ(files, (std::vector<std::string>{"masks/a.bmp", "masks/b.bmp", "masks/d.BMP"}));
  s_adapter->listFiles("masks\\?.txt", files);
  EXPECT_EQ(files, std::vector<std::string>{"masks/c.txt"});
  s_adapter->listFiles("masks/*", files);
  EXPECT_EQ(files.size(), 5u);  // sub-folders too, and nothing dropped
  s_adapter->listFilesWide("masks/*.bmp", files);
  EXPECT_EQ(files, (std::vector<std::string>{"a.bmp", "b.bmp", "d.BMP"}));
  s_adapter->listFiles("nowhere/*", files);
  EXPECT_TRUE(files.empty());

  Capture capture;
  s_adapter->selectImagesByPattern("masks/?.*");
  Output o = capture.finish();
  EXPECT_EQ(s_adapter->imageFiles(),
            (std::vector<std::string>{"masks/a.bmp", "masks/b.bmp", "masks/c.txt", "masks/d.BMP"}));
  EXPECT_TRUE(o.printed("\n  You have selected 4 files \n "));
  EXPECT_TRUE(o.logged("\n\n  You have selected 4 files \n"));
}

// On the 1920 x 1080 DMD the offset is 43 us, so s = 56; at 8 planes
// k = 255 and N = 14,280.
TEST(AdapterTiming095, Modes) {
  useBoard(boardConfig(ZEL_DMD_095));
  ZelAdapter adapter;
  ASSERT_TRUE(adapter.openDevice());
  struct Case {
    std::uint32_t active, blank;
    const char *mode;
  };
  const Case cases[] = {
      {14280, 56, "\n\n  Set Normal Mode !  \n\n"},
      {14279, 56, nullptr},  // below N, and fast clear needs a blank of 3 s
      {4000, 168, "\n\n  Set Fast clear Mode !  \n\n"},  // 4,000 >= 3,478.2
      {4000, 167, nullptr},
      {3000, 168, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.active << " " << c.blank);
    Capture capture;
    EXPECT_EQ(adapter.setFrequency(8, c.active, c.blank), c.mode != nullptr);
    Output o = capture.finish();
    if (c.mode != nullptr) {
      EXPECT_TRUE(o.printed(c.mode));
    } else {
      EXPECT_TRUE(o.printed("Neither Mode !"));
    }
  }
}

TEST(AdapterTrigger, ModeWord) {
  ZelAdapter a;
  EXPECT_EQ(a.makeTriggerMode(InputTrigger::SINGLE_FRAME, OutputTrigger::ALL_FRAMES), 1);
  EXPECT_EQ(a.makeTriggerMode(InputTrigger::LOOP, OutputTrigger::SINGLE_FRAME), 15);
  EXPECT_EQ(a.makeTriggerMode(InputTrigger::FRAME_AND_AUTOSTOP, 0), 5);
}

// A board memory of 16 MiB holds 170 frames of 98,304 bytes: the prelude, the
// first batch, and 69 whole frames of the second.
TEST(AdapterDownloadTruncated, LoadsWhatFits) {
  writeBitmap("white.bmp", 64, 48, white);
  auto board = useBoard(boardConfig(ZEL_DMD_07, 16));
  ZelAdapter adapter;
  ASSERT_TRUE(adapter.openDevice());
  ASSERT_EQ(adapter.ramSize(), 16u << 20);
  adapter.setImageFiles(std::vector<std::string>(250, "white.bmp"));
  board->clearLogs();
  Capture capture;
  EXPECT_FALSE(adapter.initAndDownload(5000, 0, 1, 0, 0));
  Output o = capture.finish();
  EXPECT_FALSE(adapter.imagesDownloaded());
  EXPECT_EQ(adapter.imageCount(), 169);
  const std::uint32_t unit = F07 / 16;
  EXPECT_EQ(writesTo(*board, ZEL_REG_LOAD_ADDR), (std::vector<std::uint32_t>{0, unit, 101 * unit}));
  EXPECT_EQ(writesTo(*board, ZEL_REG_LOAD_SIZE).back(), ((16u << 20) - 101 * F07) / 16);
  EXPECT_TRUE(o.printed("\n   Download for the    2 time, and the last time .\n"));
  EXPECT_TRUE(
      o.printed("\n       The remain RAM size 6.000000 MB , which is only available for "
                "about   69 pictures, \n"));
  EXPECT_TRUE(o.printed("\n       Have download    169 pictures\n "));
  EXPECT_FALSE(o.printed("Download for the    3 time"));

  // The end of the memory is part of the decision: a load that ends exactly
  // there fits; one 16 bytes longer, or one whose end passes 32 bits, does not.
  struct Case {
    std::uint32_t start, size;
    bool fits;
  };
  const std::uint32_t end = adapter.ramSize();
  for (const Case &c : {Case{end - 4096, 4096, true}, Case{end - 4096, 4112, false},
                        Case{0xFFFFFFF0u, 0x20, false}}) {
    SCOPED_TRACE(c.start);
    Capture boundary;
    adapter.loadFrames(c.start, c.size, 0, 1, 4096);  // no batch buffer: the load itself fails
    Output b = boundary.finish();
    EXPECT_EQ(b.printed("\n   Download for the    1 time. \n"), c.fits);
    EXPECT_EQ(b.printed("Warming : the image data to download is exceed the DDR RAM size"),
              !c.fits);
  }
}

}  // namespace
}  // namespace dmdtest
