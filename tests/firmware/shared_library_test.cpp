// The demo's road through the shared library's C interface alone: a blank
// simulated board (ZEL_SIM_BOARD=blank) brought up with the build's
// placeholder boot image.
#include <gtest/gtest.h>

#include <filesystem>

#include "zel_dll.h"

namespace {

TEST(FirmwareThroughTheCInterface, BlankBoardBootsTheBuildsImage) {
  namespace fs = std::filesystem;
  fs::copy_file(DEMO_BOOT_IMAGE, "zel_usb.iic", fs::copy_options::overwrite_existing);

  ZelDevHandle handle = nullptr;
  uint8_t programmed = 0;
  ASSERT_EQ(ZelDevAlloc(0, &handle, &programmed), ZEL_OK);
  EXPECT_EQ(programmed, 0);
  uint32_t value = 0;
  EXPECT_NE(ZelDevRReg(handle, ZEL_REG_FPGA_VERSION, &value), ZEL_OK) << "no firmware yet";

  EXPECT_EQ(ZelDownloadFirmWare(handle, 0), 1);
  EXPECT_EQ(DevReAlloc(handle), 1);
  EXPECT_EQ(ZelDevRReg(handle, ZEL_REG_FPGA_VERSION, &value), ZEL_OK);
  EXPECT_NE(value, 0u);
  uint8_t version[30] = {};
  GetFWversion(version);
  EXPECT_NE(version[0], 0);
  EXPECT_EQ(ZelDevFree(handle), ZEL_OK);
  fs::remove("zel_usb.iic");
}

}  // namespace
