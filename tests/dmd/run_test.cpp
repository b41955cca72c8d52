// The exposure run's use of the adapter, on each DMD type: two masks with
// their black frames downloaded behind the prelude, the trigger extension,
// the display started and advanced, then stopped. The whole standard output
// and log are compared with transcripts; the board memory and the display
// are checked against what the run must expose.
#include <algorithm>

#include "adapter_fixture.h"

namespace dmdtest {
namespace {

std::uint8_t mask1(int x, int y) {
  return (x / 8 + y) % 7 == 0 ? 255 : 0;
}
std::uint8_t mask2(int x, int y) {
  return (x / 16 + 3 * y) % 5 == 0 ? 255 : 0;
}
std::uint8_t black(int, int) {
  return 0;
}

struct RunCase {
  const char *name;
  std::uint32_t dmdType;
  int width, height;
  std::uint32_t frame;  // bytes of one frame on the board at gray 1
};

void PrintTo(const RunCase &c, std::ostream *os) {
  *os << c.name;
}

class AdapterRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(AdapterRun, TwoMasksAndTriggers) {
  const RunCase &c = GetParam();
  writeBitmap("mask1.bmp", c.width, c.height, mask1);
  writeBitmap("mask2.bmp", c.width, c.height, mask2);
  writeBitmap("allblack.bmp", 1024, 768, black);
  auto board = useBoard(boardConfig(c.dmdType));
  auto display = sim::displayModel(*board);
  ZelAdapter adapter;
  ASSERT_TRUE(adapter.openDevice());
  board->clearLogs();

  Capture capture;
  adapter.setImageFiles({"mask1.bmp", "./allblack.bmp", "mask2.bmp", "./allblack.bmp"});
  ASSERT_TRUE(
      adapter.initAndDownload(5000, 0, 1, InputTrigger::SINGLE_FRAME, OutputTrigger::ALL_FRAMES));
  ASSERT_TRUE(adapter.setTriggerExtension(0, 0, 20, adapter.imageCount()));
  adapter.startDisplay();
  std::uint32_t duty = 0;
  adapter.getPwmDutyCycle(&duty);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(adapter.triggerNext(), ZEL_OK);
  adapter.stopDisplay();
  expectTranscript(std::string("run_") + c.name, capture.finish());

  // Display window: the prelude and four frames; trigger extension 0 + 7 us
  // delay and 20 us width at 48 ticks per microsecond, one count per frame.
  EXPECT_EQ(writesTo(*board, ZEL_REG_DISPLAY_START), std::vector<std::uint32_t>{0});
  EXPECT_EQ(writesTo(*board, ZEL_REG_DISPLAY_LENGTH), std::vector<std::uint32_t>{5 * c.frame / 16});
  EXPECT_EQ(board->peek(ZEL_REG_TRIGGER_EXT_DELAY), 336u);
  EXPECT_EQ(board->peek(ZEL_REG_TRIGGER_EXT_ENABLE) & 1, 0u);
  EXPECT_EQ(board->peek(ZEL_REG_TRIGGER_EXT_WIDTH), 960u);
  EXPECT_EQ(board->peek(ZEL_REG_TRIGGER_EXT_COUNT), 4u);

  // What was exposed: the prelude from the start; the first advance's two
  // triggers show mask 1, then black, mask 2, black, and mask 1 again.
  std::vector<int> frames;
  for (const sim::DisplayEvent &e : display->events()) frames.push_back(e.frame);
  EXPECT_EQ(frames, (std::vector<int>{0, 0, 1, 2, 3, 4, 1, -1}));
  const auto events = display->events();
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events.front().kind, sim::DisplayEvent::Start);
  EXPECT_EQ(events.back().kind, sim::DisplayEvent::Stop);
  // The double trigger waits one frame time, (5000 + 0) / 1000 + 1 ms.
  EXPECT_GE(events[2].at - events[1].at, std::chrono::milliseconds(6));
  EXPECT_EQ(events[3].address, 2u * c.frame);

  // Board memory: the black prelude at 0, the frames at F, 2F, ...; on the
  // 1920 x 1080 DMD each 240-byte row sits at 8 in a zero-padded 256-byte row.
  const std::size_t converted = std::size_t(c.width) / 8 * c.height;
  const std::size_t rowBytes = std::size_t(c.width) / 8;
  std::vector<std::uint8_t> expected(converted);
  std::vector<std::uint8_t> onBoard(c.frame);
  auto &memory = sim::fpgaModel(*board)->memory();
  const char *files[] = {nullptr, "mask1.bmp", "allblack.bmp", "mask2.bmp", "allblack.bmp"};
  for (int slot = 0; slot < 5; ++slot) {
    SCOPED_TRACE(slot);
    std::fill(expected.begin(), expected.end(), 0);
    if (files[slot] != nullptr) {
      ASSERT_NE(GetGrayBinFormat(files[slot], c.width, c.height, 0x80, expected.data()), nullptr);
    }
    memory.read(std::uint64_t(slot) * c.frame, onBoard.data(), onBoard.size());
    if (c.dmdType == ZEL_DMD_095) {
      for (int r = 0; r < c.height; ++r) {
        const std::uint8_t *row = onBoard.data() + std::size_t(r) * 256;
        ASSERT_TRUE(std::all_of(row, row + 8, [](auto b) { return b == 0; })) << r;
        ASSERT_TRUE(std::equal(row + 8, row + 248, expected.data() + r * rowBytes)) << r;
        ASSERT_TRUE(std::all_of(row + 248, row + 256, [](auto b) { return b == 0; })) << r;
      }
    } else {
      ASSERT_EQ(onBoard, expected);
    }
  }
  EXPECT_FALSE(adapter.imagesDownloaded());
  EXPECT_TRUE(adapter.triggerHistory().empty());
}

INSTANTIATE_TEST_SUITE_P(DmdTypes, AdapterRun,
                         ::testing::Values(RunCase{"095", ZEL_DMD_095, 1920, 1080, 276480},
                                           RunCase{"07", ZEL_DMD_07, 1024, 768, 98304}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dmdtest
