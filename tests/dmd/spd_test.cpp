// The board memory size from the memory module's serial presence detect: the
// DDR2 and DDR3 size rules, the limit at 4 GB, and the read over I2C.
#include <array>
#include <limits>
#include <utility>

#include "adapter_fixture.h"
#include "spd_size.h"

namespace dmdtest {
namespace {

using Bytes = std::vector<std::pair<int, std::uint8_t>>;

std::array<std::uint8_t, kSpdSizeBytes> spdOf(const Bytes &bytes) {
  std::array<std::uint8_t, kSpdSizeBytes> spd{};
  for (const auto &b : bytes) spd[b.first] = b.second;
  return spd;
}

TEST(SpdSize, Rules) {
  struct Case {
    const char *name;
    int dmdType;
    Bytes spd;
    int mb;
    std::uint32_t ramBytes;
  };
  const Bytes absurd = {{3, 255}, {4, 255}, {6, 255}, {7, 255}, {8, 255}, {17, 255}};
  const Case cases[] = {
      // DDR2: e = rows + columns + log2 width + log2 banks - 30, 2^e / 8 GB.
      {"ddr2 1 GB", ZEL_DMD_07, {{3, 14}, {4, 10}, {6, 64}, {17, 8}}, 1024, 1073741824u},
      {"ddr2 16 MB", ZEL_DMD_07, {{3, 8}, {4, 10}, {6, 64}, {17, 8}}, 16, 16777216u},
      {"ddr2 width 72 counts as 64",
       ZEL_DMD_07,
       {{3, 14}, {4, 10}, {6, 72}, {17, 8}},
       1024,
       1073741824u},
      {"ddr2 no width", ZEL_DMD_07, {{3, 14}, {4, 10}, {6, 0}, {17, 8}}, 0, 0},
      {"ddr2 no banks", ZEL_DMD_07, {{3, 14}, {4, 10}, {6, 64}, {17, 0}}, 0, 0},
      {"ddr2 8 GB keeps 32 bits",
       ZEL_DMD_07,
       {{3, 17}, {4, 10}, {6, 64}, {17, 8}},
       8192,
       0xFFFFFFF0u},
      {"ddr2 absurd", ZEL_DMD_07, absurd, std::numeric_limits<int>::max(), 0xFFFFFFF0u},
      // DDR3: (256 Mb << density) / 8 x bus width / device width x ranks.
      {"ddr3 2 GB", ZEL_DMD_095, {{4, 0x03}, {7, 0x01}, {8, 0x03}}, 2048, 2147483648u},
      {"ddr3 two ranks of x16", ZEL_DMD_095, {{4, 0x03}, {7, 0x0A}, {8, 0x03}}, 2048, 2147483648u},
      {"ddr3 three ranks", ZEL_DMD_095, {{4, 0x02}, {7, 0x11}, {8, 0x03}}, 3072, 3221225472u},
      {"ddr3 1536 MB counts whole GB",
       ZEL_DMD_095,
       {{4, 0x01}, {7, 0x11}, {8, 0x03}},
       1024,
       1073741824u},
      {"ddr3 512 MB is none", ZEL_DMD_095, {{4, 0x01}, {7, 0x01}, {8, 0x03}}, 0, 0},
      {"ddr3 4 GB keeps 32 bits",
       ZEL_DMD_095,
       {{4, 0x04}, {7, 0x01}, {8, 0x03}},
       4096,
       0xFFFFFFF0u},
      {"ddr3 absurd", ZEL_DMD_095, absurd, 16384 * 1024, 0xFFFFFFF0u},
      // No rule for the other types.
      {".55", ZEL_DMD_055, {{3, 14}, {4, 10}, {6, 64}, {17, 8}}, 0, 0},
      {"unknown", 0, {{4, 0x03}, {7, 0x01}, {8, 0x03}}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto spd = spdOf(c.spd);
    const float gb = spdSizeGb(c.dmdType, spd.data());
    EXPECT_EQ(spdSizeMb(gb), c.mb);
    EXPECT_EQ(spdRamBytes(gb), c.ramBytes);
  }
}

// The simulated module describes the board memory by the same rules.
TEST(SpdSize, SimulatedModulesMatchTheBoardMemory) {
  for (std::uint32_t mib : {16u, 256u, 1024u, 2048u, 8192u}) {
    SCOPED_TRACE(mib);
    EXPECT_EQ(spdSizeMb(spdSizeGb(ZEL_DMD_07, sim::ddr2Spd(mib).data())), int(mib));
  }
  for (std::uint32_t mib : {1024u, 2048u, 3072u, 4096u, 16384u}) {
    SCOPED_TRACE(mib);
    EXPECT_EQ(spdSizeMb(spdSizeGb(ZEL_DMD_095, sim::ddr3Spd(mib).data())), int(mib));
  }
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

TEST(AdapterSpd, FourGigabyteModule) {
  auto board = useBoard(boardConfig(ZEL_DMD_095, 4096));
  ZelAdapter adapter;
  Capture capture;
  EXPECT_TRUE(adapter.openDevice());
  Output o = capture.finish();
  EXPECT_EQ(adapter.ramSize(), 0xFFFFFFF0u);
  EXPECT_TRUE(o.printed(" \n\n  RAM size :  4.000000 GB  = 4096 MB \n "));
  EXPECT_TRUE(o.logged(" \n\n  RAM size : 4096\n"));
  expectSpdReads(*board, 0xA7);
}

// A module that does not answer reads as zeros: no memory, and the open
// goes no further.
TEST(AdapterSpd, UnreadableModule) {
  auto board = useBoard(boardConfig(ZEL_DMD_07));
  sim::fpgaModel(*board)->i2c().detach(sim::peripherals(*board)->spdAddress);
  ZelAdapter adapter;
  Capture capture;
  EXPECT_FALSE(adapter.openDevice());
  Output o = capture.finish();
  EXPECT_EQ(adapter.ramSize(), 0u);
  EXPECT_TRUE(o.printed(" \n\n  RAM size :  0.000000 GB  = 0 MB \n "));
  const std::string missing = " \n\n  Can't find Memory on the board ! \n ";
  EXPECT_TRUE(o.printed(missing));
  EXPECT_TRUE(o.logged(missing));
  EXPECT_FALSE(o.printed("Reset device"));
  EXPECT_TRUE(o.printed("I2C operate failed."));
  expectSpdReads(*board, 0xA5);
  // Still open with its handle: later operations refuse by their own checks.
  EXPECT_EQ(adapter.deviceOpen(), 1);
  adapter.setImageFiles({"a.bmp"});
  Capture download;
  EXPECT_FALSE(adapter.initAndDownload(5000, 0, 1, 0, 0));
  EXPECT_TRUE(download.finish().printed(
      " \n\n  Can't find Memory on the board, wouldn't download image ! \n "));
}

// No DMD: a warning, the module read at 0xA5, but no rule gives it a size.
TEST(AdapterSpd, NoDmd) {
  auto board = useBoard(boardConfig(ZEL_DMD_NONE));
  ZelAdapter adapter;
  Capture capture;
  EXPECT_FALSE(adapter.openDevice());
  Output o = capture.finish();
  EXPECT_TRUE(
      o.printed("\n Warning! Can't get DMD type, please check if it attached to the board. \n "));
  EXPECT_TRUE(o.printed(" \n\n  Can't find Memory on the board ! \n "));
  expectSpdReads(*board, 0xA5);
  EXPECT_EQ(adapter.knownDmdType(), 0);
  EXPECT_EQ(adapter.settings().dmdType, std::uint32_t{ZEL_DMD_NONE});
  EXPECT_TRUE(adapter.holdsHandle());
  EXPECT_EQ(adapter.deviceOpen(), 1);
}

}  // namespace
}  // namespace dmdtest
