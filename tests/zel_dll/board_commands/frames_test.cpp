// Frame transfer into the board memory and back: the stop, the layout check,
// the transfer registers, the pieces, the cursor, and the failures.
#include <gtest/gtest.h>

#include <numeric>

#include "board_fixture.h"

namespace {

using zeltest::Accesses;
using zeltest::BoardTest;
using zeltest::R;
using zeltest::W;

constexpr uint32_t kCtl = ZEL_REG_CONTROL;
constexpr size_t kRegisterReply = 8;

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed;
  for (auto &b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

class Frames : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    inquireDmdType(0x10000000u);
    board->poke(kCtl, 0x2);  // display running
    board->clearLogs();
  }

  // Frame pieces read back: IN transfers other than register replies.
  std::vector<size_t> inPieces() const {
    std::vector<size_t> sizes;
    for (size_t n : pieces(ZEL_EP_IN)) {
      if (n != kRegisterReply) sizes.push_back(n);
    }
    return sizes;
  }

  uint32_t cursor() const {
    uint32_t value = 0;
    EXPECT_EQ(ZelDevInquire(handle, ZEL_INQ_FRAME_CURSOR, &value), ZEL_OK);
    return value;
  }
};

TEST(FramesNoHandle, RefusalsWithoutTraffic) {
  uint8_t byte = 0;
  EXPECT_EQ(ZelDevLoadFrame(nullptr, &byte, 0, 16), ZEL_E_INVALID_HANDLE);
  EXPECT_EQ(ZelDevGetFrame(nullptr, &byte, 0, 16), ZEL_E_INVALID_HANDLE);
  EXPECT_EQ(ZelDevBlockClear(nullptr, 1, 2), ZEL_E_UNSUPPORTED);
}

TEST_F(Frames, NullDataAndBlockClearSendNothing) {
  EXPECT_EQ(ZelDevLoadFrame(handle, nullptr, 0, 16), ZEL_E_INVALID_HANDLE);
  EXPECT_EQ(ZelDevGetFrame(handle, nullptr, 0, 16), ZEL_E_INVALID_HANDLE);
  EXPECT_EQ(ZelDevBlockClear(handle, 0, 16), ZEL_E_UNSUPPORTED);
  EXPECT_TRUE(noTraffic());
}

// A frame read back across chunk boundaries from an address that is not 0
// is the frame that was loaded; the 2 GiB board holds only what was written.
TEST_F(Frames, RoundTripAcrossPieces) {
  auto config = sim::BoardConfig::programmed();
  config.dmdType = ZEL_DMD_095;
  config.memoryMiB = 2048;
  open(config);
  inquireDmdType(0x00000000u);

  constexpr uint32_t kAddress = 1000016;
  constexpr uint32_t kSize = 2500000;
  const auto frame = pattern(kSize, 7);
  ASSERT_EQ(ZelDevLoadFrame(handle, frame.data(), kAddress, kSize), ZEL_OK);
  EXPECT_EQ(pieces(ZEL_EP_DATA_OUT), (std::vector<size_t>{1048576, 1048576, 402848}));
  EXPECT_EQ(log(), (Accesses{R(kCtl, 0), W(kCtl, 0), R(kCtl, 0), W(ZEL_REG_LOAD_SIZE, 156250),
                             W(ZEL_REG_LOAD_ADDR, 62501), W(ZEL_REG_TRANSFER_START, 1)}));
  board->clearLogs();

  std::vector<uint8_t> back(kSize, 0xEE);
  ASSERT_EQ(ZelDevGetFrame(handle, back.data(), kAddress, kSize), ZEL_OK);
  EXPECT_EQ(inPieces(), (std::vector<size_t>{1048576, 1048576, 402848}));
  EXPECT_TRUE(back == frame);
  EXPECT_EQ(cursor(), 2 * kSize);

  // Bytes just outside the frame were never written.
  std::vector<uint8_t> edges(32, 0xEE);
  ASSERT_EQ(ZelDevGetFrame(handle, edges.data(), kAddress - 16, 16), ZEL_OK);
  ASSERT_EQ(ZelDevGetFrame(handle, edges.data() + 16, kAddress + kSize, 16), ZEL_OK);
  EXPECT_EQ(edges, std::vector<uint8_t>(32, 0));

  const auto model = sim::fpgaModel(*board);
  EXPECT_LT(model->memory().residentBytes(), size_t{4} << 20);
}

TEST_F(Frames, PiecesAndTransferRegisters) {
  const struct {
    uint32_t address, size;
    std::vector<size_t> pieces;
    uint32_t addrUnits, sizeUnits;
  } cases[] = {
      {0, 0, {}, 0, 0},                        // no data moves
      {100, 16, {16}, 6, 1},                   // address remainder dropped
      {4096, 1048576, {1048576}, 256, 65536},  // exactly one piece
  };
  uint32_t expectedCursor = 0;
  for (const auto &c : cases) {
    const auto frame = pattern(c.size + 16, c.size);  // never empty: data must not be null
    board->clearLogs();
    ASSERT_EQ(ZelDevLoadFrame(handle, frame.data(), c.address, c.size), ZEL_OK) << c.size;
    EXPECT_EQ(pieces(ZEL_EP_DATA_OUT), c.pieces) << c.size;
    const Accesses traffic = log();
    ASSERT_EQ(traffic.size(), 6u);
    EXPECT_EQ(traffic[3], W(ZEL_REG_LOAD_SIZE, c.sizeUnits));
    EXPECT_EQ(traffic[4], W(ZEL_REG_LOAD_ADDR, c.addrUnits));
    EXPECT_EQ(traffic[5], W(ZEL_REG_TRANSFER_START, 1));
    expectedCursor += c.size;
    EXPECT_EQ(cursor(), expectedCursor);
  }
  // The display is left stopped.
  EXPECT_EQ(board->peek(kCtl) & ZEL_CTRL_DMD_STARTED, 0u);
}

TEST_F(Frames, LayoutIsCheckedAfterTheStop) {
  const auto frame = pattern(16, 1);
  // Type 255 from the board; a fresh handle has not inquired at all.
  inquireDmdType(0x20000000u);
  board->poke(kCtl, 0x2);
  board->clearLogs();
  EXPECT_EQ(ZelDevLoadFrame(handle, frame.data(), 0, 16), ZEL_E_LAYOUT);
  EXPECT_EQ(log(), (Accesses{R(kCtl, 2), W(kCtl, 0), R(kCtl, 0)}));

  open(sim::BoardConfig::programmed());
  std::vector<uint8_t> back(16);
  EXPECT_EQ(ZelDevGetFrame(handle, back.data(), 0, 16), ZEL_E_LAYOUT);
  EXPECT_EQ(log().size(), 3u);
  EXPECT_EQ(cursor(), 0u);
}

TEST_F(Frames, FailedStopEndsTheCall) {
  board->onRegisterRead(kCtl, [](sim::Board &, uint32_t, uint32_t v) { return v | 2u; });
  const auto frame = pattern(16, 1);
  EXPECT_EQ(ZelDevLoadFrame(handle, frame.data(), 0, 16), ZEL_E_FAIL);
  EXPECT_EQ(log().size(), 3u);
  EXPECT_TRUE(pieces(ZEL_EP_DATA_OUT).empty());
  EXPECT_EQ(cursor(), 0u);

  board->onRegisterRead(kCtl, nullptr);
  failRegisterPacket(0);
  EXPECT_EQ(ZelDevLoadFrame(handle, frame.data(), 0, 16), ZEL_E_TRANSFER);
}

// A frame that did not reach the board is not reported as loaded.
TEST_F(Frames, FailedTransferRegisterOrPieceIsReported) {
  const auto frame = pattern(2500000, 3);
  // Packets: stop (read request, write, read request), then 0x11, 0x10, 0x32.
  for (uint32_t packet : {3u, 4u, 5u}) {
    board->clearLogs();
    failRegisterPacket(packet);
    EXPECT_EQ(ZelDevLoadFrame(handle, frame.data(), 0, 2500000), ZEL_E_TRANSFER) << packet;
    EXPECT_TRUE(pieces(ZEL_EP_DATA_OUT).empty()) << packet;
  }
  board->clearLogs();
  failTransfer(ZEL_EP_DATA_OUT, 1);  // the second piece
  EXPECT_EQ(ZelDevLoadFrame(handle, frame.data(), 0, 2500000), ZEL_E_TRANSFER);
  EXPECT_EQ(pieces(ZEL_EP_DATA_OUT), (std::vector<size_t>{1048576, 1048576}));
  EXPECT_EQ(cursor(), 0u);
}

TEST_F(Frames, FailedReadBackPieceIsReported) {
  const auto frame = pattern(32, 5);
  ASSERT_EQ(ZelDevLoadFrame(handle, frame.data(), 0, 32), ZEL_OK);
  board->clearLogs();
  // Replies of the stop's two reads pass, the frame's piece fails.
  failTransfer(ZEL_EP_IN, 2);
  std::vector<uint8_t> back(32);
  EXPECT_EQ(ZelDevGetFrame(handle, back.data(), 0, 32), ZEL_E_TRANSFER);
  EXPECT_EQ(cursor(), 32u);
}

}  // namespace
