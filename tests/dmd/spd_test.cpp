// The board memory size read from the memory module's serial presence
// detect over I2C, by the DDR2 and DDR3 size rules.
#include <utility>

#include "adapter_fixture.h"

namespace dmdtest {
namespace {

struct SpdCase {
  const char *name;
  std::uint32_t dmdType;
  std::uint32_t memoryMiB;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> spdBytes;  // set over the module's own
  bool detachSpd;
  std::uint32_t ramSize;
  const char *sizeText;
};

void PrintTo(const SpdCase &c, std::ostream *os) {
  *os << c.name;
}

// 18 bytes, each a one-byte read at the module's read address.
void expectSpdReads(const sim::Board &board, std::uint8_t address) {
  int reads = 0;
  for (const sim::I2cTransaction &t : sim::fpgaModel(board)->i2c().transactions()) {
    EXPECT_EQ(t.address, address);
    EXPECT_TRUE(t.read);
    EXPECT_EQ(t.count, 1);
    EXPECT_EQ(t.reg, reads);
    ++reads;
  }
  EXPECT_EQ(reads, 18);
}

class AdapterSpd : public ::testing::TestWithParam<SpdCase> {};

TEST_P(AdapterSpd, SizeFromTheModule) {
  const SpdCase &c = GetParam();
  auto board = useBoard(boardConfig(c.dmdType, c.memoryMiB));
  auto chips = sim::peripherals(*board);
  ASSERT_TRUE(chips);
  for (const auto &b : c.spdBytes) chips->spd->set(b.first, b.second);
  if (c.detachSpd) sim::fpgaModel(*board)->i2c().detach(chips->spdAddress);

  ZelAdapter adapter;
  Capture capture;
  const bool opened = adapter.openDevice();
  Output o = capture.finish();

  EXPECT_EQ(adapter.ramSize(), c.ramSize);
  EXPECT_EQ(opened, c.ramSize != 0);
  EXPECT_TRUE(o.printed(c.sizeText)) << o.out;
  const std::string missing = " \n\n  Can't find Memory on the board ! \n ";
  EXPECT_EQ(o.printed(missing), c.ramSize == 0);
  EXPECT_EQ(o.logged(missing), c.ramSize == 0);
  // The open goes no further than the memory size when there is none.
  EXPECT_EQ(o.printed("Reset device"), c.ramSize != 0);

  expectSpdReads(*board, c.dmdType == ZEL_DMD_095 ? 0xA7 : 0xA5);
}

const SpdCase kCases[] = {
    // DDR2: e = 14 + 10 + log2 64 + log2 8 - 30 = 3, 2^3 / 8 GB.
    {"ddr2_1GB",
     ZEL_DMD_07,
     1024,
     {{3, 14}, {4, 10}, {6, 64}, {17, 8}},
     false,
     1073741824u,
     " \n\n  RAM size :  1.000000 GB  = 1024 MB \n "},
    // DDR3: 2 Gb chips, x8, one rank on a 64-bit bus: 2048 MB.
    {"ddr3_2GB",
     ZEL_DMD_095,
     2048,
     {{4, 0x03}, {7, 0x01}, {8, 0x03}},
     false,
     2147483648u,
     " \n\n  RAM size :  2.000000 GB  = 2048 MB \n "},
    // DDR3 below 1024 MB counts as no memory.
    {"ddr3_512MB", ZEL_DMD_095, 512, {}, false, 0, " \n\n  RAM size :  0.000000 GB  = 0 MB \n "},
    // 4 GB and more keep the largest size a 32-bit byte address reaches.
    {"ddr3_4GB",
     ZEL_DMD_095,
     4096,
     {},
     false,
     0xFFFFFFF0u,
     " \n\n  RAM size :  4.000000 GB  = 4096 MB \n "},
    {"ddr2_8GB",
     ZEL_DMD_07,
     8192,
     {},
     false,
     0xFFFFFFF0u,
     " \n\n  RAM size :  8.000000 GB  = 8192 MB \n "},
    // A module that does not answer reads as zeros.
    {"ddr2_unreadable",
     ZEL_DMD_07,
     1024,
     {},
     true,
     0,
     " \n\n  RAM size :  0.000000 GB  = 0 MB \n "},
};

INSTANTIATE_TEST_SUITE_P(Modules, AdapterSpd, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// No DMD: a warning, the module read at 0xA5, but no rule gives it a size.
TEST(AdapterSpdNoDmd, WarnsAndFindsNoMemory) {
  auto board = useBoard(boardConfig(ZEL_DMD_NONE));
  ZelAdapter adapter;
  Capture capture;
  EXPECT_FALSE(adapter.openDevice());
  Output o = capture.finish();
  EXPECT_TRUE(
      o.printed("\n Warning! Can't get DMD type, please check if it attached to the board. \n "));
  EXPECT_TRUE(o.printed(" \n\n  Can't find Memory on the board ! \n "));
  expectSpdReads(*board, 0xA5);
  EXPECT_EQ(adapter.ramSize(), 0u);
  EXPECT_EQ(adapter.knownDmdType(), 0);
  EXPECT_EQ(adapter.settings().dmdType, std::uint32_t{ZEL_DMD_NONE});
  // The open keeps its handle and stays open; later operations refuse by
  // their own checks.
  EXPECT_TRUE(adapter.holdsHandle());
  EXPECT_EQ(adapter.deviceOpen(), 1);
}

}  // namespace
}  // namespace dmdtest
