#include <gtest/gtest.h>

#include "device.h"
#include "fake_board.h"
#include "zel_dll.h"

namespace {

using namespace usbtest;

TEST(LibusbBackend, OpensABlankBoard) {
  Testbed bed;
  FakeBoard board(blankFx2());
  bed.plug(board, 2);
  ZelDevHandle handle = nullptr;
  std::uint8_t programmed = 0;
  ASSERT_EQ(ZelDevAlloc(0, &handle, &programmed), ZEL_OK);
  EXPECT_EQ(programmed, 0);
  EXPECT_EQ(handle->usbDevice->deviceName(), "04b4:8613");
  EXPECT_EQ(ZelIfDevOpenned(handle), 1);
  EXPECT_EQ(handle->usbDevice->endpointCount(), 4);
  EXPECT_EQ(ZelDevFree(handle), ZEL_OK);
}

}  // namespace
