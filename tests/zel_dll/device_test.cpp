// Finding, opening, reopening and closing the board; the process-wide
// firmware version text; the busy guard.
#include <array>
#include <cstring>
#include <string>

#include "sim_fixture.h"
#include "transport.h"

namespace {

using zeltest::bare;
using zeltest::SimBoardTest;
using zeltest::withInterfaces;

// Read before any test opens a device.
const std::array<std::uint8_t, 30> g_versionAtLoad = [] {
  // Bytes are preset to 0xEE so that any byte GetFWversion leaves unwritten would show;
  // IsZeroBeforeAnyOpen then expects all 30 to be zero.
  std::array<std::uint8_t, 30> v;
  v.fill(0xEE);
  GetFWversion(v.data());
  return v;
}();

// Same fill as at load, so each call shows exactly what GetFWversion writes now.
std::array<std::uint8_t, 30> version() {
  std::array<std::uint8_t, 30> v;
  v.fill(0xEE);
  GetFWversion(v.data());
  return v;
}

std::array<std::uint8_t, 30> utf16(const std::u16string &text) {
  std::array<std::uint8_t, 30> v{};
  // At most 15 code units fit: for i = 15 the high byte would sit at index 31, past the 30 bytes.
  // Longer text is therefore cut, and shorter text leaves zeros behind.
  for (std::size_t i = 0; i < text.size() && 2 * i + 1 < v.size(); ++i) {
    // Low byte first, as little-endian UTF-16.
    v[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    v[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  return v;
}

sim::BoardConfig programmed() {
  return bare(sim::BoardConfig::programmed());
}
sim::BoardConfig blank() {
  return bare(sim::BoardConfig::blank());
}

TEST(FirmwareVersion, IsZeroBeforeAnyOpen) {
  EXPECT_EQ(g_versionAtLoad, (std::array<std::uint8_t, 30>{}));
}

// One row of ZelDevAllocCases: the boards on the bus, the index asked for, and the expected result
// and flag.
struct AllocCase {
  const char *name;
  std::vector<sim::BoardConfig> boards;
  std::uint32_t index;
  ZelResult result;
  std::uint8_t flag;  // bFWBeDown afterwards; preset to 0x55
};

class ZelDevAllocCases : public SimBoardTest, public ::testing::WithParamInterface<AllocCase> {};

TEST_P(ZelDevAllocCases, ResultAndFirmwareFlag) {
  const AllocCase &c = GetParam();
  setBoards(c.boards);
  // A sentinel: on failure, the test checks that ZelDevAlloc did not overwrite the caller's
  // variable.
  ZelDevHandle handle = reinterpret_cast<ZelDevHandle>(0x1234);
  std::uint8_t flag = 0x55;
  ZelResult r = ZelDevAlloc(c.index, &handle, &flag);
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(flag, c.flag);
  if (r == ZEL_OK) {
    // Hands the handle to the fixture, whose TearDown frees it.
    m_handle = handle;
    EXPECT_EQ(ZelIfDevOpenned(handle), 1);
    // deviceCount counts every board on the bus, two-interface ones included, even though those
    // get no name entry.
    EXPECT_EQ(handle->deviceCount, static_cast<std::int32_t>(c.boards.size()));
  } else {
    EXPECT_EQ(handle, reinterpret_cast<ZelDevHandle>(0x1234)) << "handle variable untouched";
  }
}

// The index must be below the device count, so IndexEqualToCount fails with two boards and index
// 2. The flag is written only when the tested list entry is programmed and stays 0x55 otherwise.
// The entry tested is the first in the list whatever index is opened, as
// SecondIndexStillTestsFirstEntry shows with a blank first board.
INSTANTIATE_TEST_SUITE_P(
    Boards, ZelDevAllocCases,
    ::testing::Values(
        AllocCase{"NoDevice", {}, 0, ZEL_E_NO_DEVICE, 0x55},
        AllocCase{"IndexEqualToCount", {programmed(), programmed()}, 2, ZEL_E_NO_DEVICE, 0x55},
        AllocCase{"Programmed", {programmed()}, 0, ZEL_OK, 1},
        AllocCase{"BlankLeavesFlag", {blank()}, 0, ZEL_OK, 0x55},
        AllocCase{"SecondIndexStillTestsFirstEntry", {blank(), programmed()}, 1, ZEL_OK, 0x55},
        AllocCase{"SecondOfTwoProgrammed", {programmed(), programmed()}, 1, ZEL_OK, 1},
        // A device with two interfaces gets no list entry: the test reads the
        // next device's entry, even for index 0.
        AllocCase{
            "TwoInterfaceBlankFirst", {withInterfaces(blank(), 2), programmed()}, 0, ZEL_OK, 1},
        AllocCase{"TwoInterfaceProgrammedFirst",
                  {withInterfaces(programmed(), 2), blank()},
                  0,
                  ZEL_OK,
                  0x55},
        AllocCase{"OnlyTwoInterfaceDevices", {withInterfaces(programmed(), 2)}, 0, ZEL_OK, 0x55}),
    [](const auto &info) { return std::string(info.param.name); });

// A null place for the handle is refused with ZEL_E_UNSUPPORTED rather than an invalid-handle
// code.
TEST_F(SimBoardTest, AllocRefusesNullHandlePointer) {
  std::uint8_t flag = 0;
  EXPECT_EQ(ZelDevAlloc(0, nullptr, &flag), ZEL_E_UNSUPPORTED);
}

TEST_F(SimBoardTest, AllocatedHandleStartsWithItsDefaults) {
  // Three boards, but only two name entries, since the middle one has two interfaces.
  setBoards({programmed(), withInterfaces(blank(), 2), blank()});
  ZelDevHandle h = open(0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->frameLayout, 0xF0000000u);
  EXPECT_EQ(h->busyTimeout, 1000u);
  EXPECT_EQ(h->grayBits, 1u);
  EXPECT_EQ(h->frameCursor, 0u);
  EXPECT_EQ(h->deviceCount, 3);
  ASSERT_NE(h->busyEvent, nullptr);
  EXPECT_TRUE(h->busyEvent->isSet());

  // Entries back to back, u32 little-endian length then the name; the
  // two-interface device has none.
  const std::uint8_t *list = h->deviceNameList.get();
  ASSERT_NE(list, nullptr);
  // The programmed board is listed under the application product name, the blank one by its
  // vendor:product text.
  const std::string first = sim::kApplicationProduct;
  const std::string second = "04b4:8613";
  std::vector<std::uint8_t> expected;
  for (const std::string &name : {first, second}) {
    std::uint32_t n = static_cast<std::uint32_t>(name.size());
    // Length as four little-endian bytes, then the name without a terminator.
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    expected.insert(expected.end(), name.begin(), name.end());
  }
  // A zero length ends the list.
  expected.insert(expected.end(), 4, 0);  // nothing follows
  // Compares only the bytes the expectation covers; the buffer itself may be longer.
  EXPECT_EQ(std::vector<std::uint8_t>(list, list + expected.size()), expected);
}

TEST_F(SimBoardTest, FirmwareVersionIsTheManufacturerStringCutOrPaddedTo30Bytes) {
  struct Case {
    std::u16string manufacturer;
    std::array<std::uint8_t, 30> expected;
  };
  const Case cases[] = {
      {u"FW4.0.3 2016-05", utf16(u"FW4.0.3 2016-05")},
      {u"V4.1 build 2017-11-03 (long)", utf16(u"V4.1 build 2017")},
      {u"V4", utf16(u"V4")},
      {u"", {}},
  };
  // Each case resets the bus with one board, and its handle is freed before the next setBoards, so
  // the cases share no open device.
  for (const Case &c : cases) {
    sim::BoardConfig cfg = programmed();
    cfg.usb.manufacturer = c.manufacturer;
    setBoards({cfg});
    ZelDevHandle h = nullptr;
    std::uint8_t flag = 0;
    ASSERT_EQ(ZelDevAlloc(0, &h, &flag), ZEL_OK);
    // The 28-character string in the second case keeps its first 15 characters; the empty one
    // gives 30 zero bytes.
    EXPECT_EQ(version(), c.expected);
    EXPECT_EQ(ZelDevFree(h), ZEL_OK);
  }
}

TEST_F(SimBoardTest, FailedOpenLeavesTheVersionCleared) {
  // A successful open first, so the version holds text that the failed open must clear.
  open();
  ASSERT_NE(version(), (std::array<std::uint8_t, 30>{}));
  board().setOpenRefused(true);
  ZelDevHandle other = reinterpret_cast<ZelDevHandle>(0x77);
  std::uint8_t flag = 0;
  testing::internal::CaptureStderr();
  // The failed open reports ZEL_E_NO_DEVICE and leaves the handle variable at 0x77. It still
  // zeroes the version left by the earlier open.
  EXPECT_EQ(ZelDevAlloc(0, &other, &flag), ZEL_E_NO_DEVICE);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(other, reinterpret_cast<ZelDevHandle>(0x77));
  EXPECT_EQ(version(), (std::array<std::uint8_t, 30>{}));
  // The refused open is the simulator's permission fault: one line names the
  // board and points at the udev rule, however often the library tried.
  EXPECT_EQ(err,
            "zel_dll: no permission to open USB device 04b4:1004 (simulated board 0); "
            "install the udev rule (README.md, \"Using a real board\")\n");
}

TEST_F(SimBoardTest, FreeRefusesNullAndReleasesTheHandle) {
  EXPECT_EQ(ZelDevFree(nullptr), ZEL_E_INVALID_HANDLE);
  ZelDevHandle h = open();
  // The handle is freed by hand here, so the fixture must not free it again.
  m_handle = nullptr;
  EXPECT_EQ(ZelDevFree(h), ZEL_OK);
}

TEST_F(SimBoardTest, ReopenAfterFirmwareStartOpensDeviceZeroAndRefreshesVersion) {
  // The handle is opened on board 1, the programmed one. Board 0 is blank until it re-enumerates
  // below with the application identity and a new manufacturer string.
  setBoards({blank(), programmed()});
  open(1);
  const auto before = version();
  sim::UsbIdentity app = sim::applicationIdentity();
  app.manufacturer = u"FW4.2.0 2018-01";
  board(0).reenumerate(app);

  // Reopening returns 1 and takes its version from the re-enumerated board 0.
  EXPECT_EQ(DevReAlloc(m_handle), 1);
  EXPECT_NE(version(), before);
  EXPECT_EQ(version(), utf16(u"FW4.2.0 2018-01"));
  // Device 0 is open now, whatever index the handle was allocated with.
  std::uint32_t v = 7;
  // A raw write through the handle's USB device shows which board is now connected: board 0 logs
  // it, board 1 does not.
  EXPECT_EQ(ZelWriteReg(usb(), ZEL_REG_LED, &v), ZEL_RAW_OK);
  EXPECT_EQ(board(0).registerLog().size(), 1u);
  EXPECT_TRUE(board(1).registerLog().empty());
}

TEST_F(SimBoardTest, ReopenOfABlankDeviceFailsAndKeepsTheVersion) {
  setBoards({blank()});
  sim::BoardConfig cfg = programmed();
  cfg.usb.manufacturer = u"FW-before";
  // Added after the reset, so it becomes device 1, behind the blank device 0.
  auto other = sim::Bus::instance().add(cfg);
  open(1);
  const auto before = version();
  ASSERT_EQ(before, utf16(u"FW-before"));
  // Device 0 is blank, so reopening returns 0, and the version read from board 1 stays.
  EXPECT_EQ(DevReAlloc(m_handle), 0);
  EXPECT_EQ(version(), before);
  EXPECT_EQ(ZelIfDevOpenned(m_handle), 1) << "the blank device stays open";
}

TEST_F(SimBoardTest, ReopenWithNoDeviceLeavesAHandleThatFailsEveryTransfer) {
  open();
  // An empty bus leaves DevReAlloc nothing to open.
  sim::Bus::instance().clear();
  EXPECT_EQ(DevReAlloc(m_handle), 0);
  EXPECT_EQ(ZelIfDevOpenned(m_handle), 0);
  std::uint32_t v = 0x42;
  EXPECT_EQ(ZelDevRReg(m_handle, ZEL_REG_CONTROL, &v), ZEL_E_TRANSFER);
  EXPECT_EQ(v, 0x42u);
  EXPECT_EQ(ZelDevGetGPIO(m_handle, &v), ZEL_RAW_FAIL);
  EXPECT_EQ(ResetUSBPipe(m_handle, ZEL_EP_IN), 0);
  // board() still reaches the removed board through the fixture's shared pointer, so its log can
  // be read after the bus is cleared.
  EXPECT_TRUE(board().transferLog().empty());
  // Free still works (by the fixture).
}

TEST_F(SimBoardTest, NestedGuardedCallsProceedAtOnce) {
  open();
  // The outer guard already holds the handle, so the inner guarded read must neither block nor
  // time out.
  zel::BusyGuard outer(*m_handle);
  ASSERT_TRUE(outer.entered());
  std::uint32_t v = 0;
  EXPECT_EQ(ZelDevRReg(m_handle, ZEL_REG_GPIO_IN, &v), ZEL_OK);
  // With outer still alive, the event reads as set after the inner call.
  EXPECT_TRUE(m_handle->busyEvent->isSet());
}

TEST_F(SimBoardTest, GuardTimeOutGivesBusyWithoutTraffic) {
  open();
  // A cleared event stands for another caller holding the handle; the short time-out keeps each
  // refused wait brief.
  m_handle->busyEvent->reset();
  m_handle->busyTimeout = 5;
  std::uint32_t v = 0x99;
  EXPECT_EQ(ZelDevRReg(m_handle, ZEL_REG_CONTROL, &v), ZEL_E_BUSY);
  EXPECT_EQ(ZelDevWReg(m_handle, ZEL_REG_CONTROL, &v), ZEL_E_BUSY);
  EXPECT_EQ(ZelDevFree(m_handle), ZEL_E_BUSY) << "the handle is still valid";
  EXPECT_EQ(v, 0x99u);
  EXPECT_TRUE(board().transferLog().empty());
  // The unguarded calls do not wait for the event.
  EXPECT_EQ(ZelDevGetGPIO(m_handle, &v), ZEL_RAW_OK);
  EXPECT_EQ(ZelDevSetGPIO(m_handle, &v), ZEL_RAW_OK);
  EXPECT_EQ(ResetUSBPipe(m_handle, ZEL_EP_IN), 1);
  // Sets the event again so the fixture's TearDown can free the handle.
  m_handle->busyEvent->set();
}

}  // namespace
