// The libusb backend, as users with a board run it, against fake boards on a
// bus that umockdev emulates: enumeration and open, strings, register
// transfers and their faults, the firmware download and re-enumeration.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "denied_open.h"
#include "device.h"
#include "fake_board.h"
#include "transport.h"
#include "zel_dll.h"

namespace {

using namespace usbtest;
using zel::usb::Result;

// Version string of the application board; the tests expect its UTF-16LE bytes resized to 30, so
// 27 characters give 54 bytes and only the first 15 characters are compared.
const std::u16string kVersion = u"V2.07 2016-03-14 build 0042";

// Waits until the device object counts `n` boards; the bus's hotplug events
// reach libusb on its own thread.
bool waitForDeviceCount(ZelUsbDevice &usb, int n) {
  // Polls with yield rather than sleeping, and gives up after 30 seconds so a lost hotplug event
  // fails the ASSERT instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (usb.deviceCount() != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Members are destroyed in reverse order, so the boards go before the testbed, and TearDown frees
// any open handle before either.
class LibusbBoard : public ::testing::Test {
 protected:
  void TearDown() override {
    // A test that called close() has set the handle to null, so it is not freed a second time
    // here.
    if (m_handle) {
      EXPECT_EQ(ZelDevFree(m_handle), ZEL_OK);
    }
  }

  // A board on the bus under `devnum`; it stays until the fixture has freed
  // the handle, since closing the device still talks to it.
  FakeBoard &plug(BoardIdentity identity, int devnum, std::string *sysfsPath = nullptr) {
    // Boards are held by unique_ptr so the reference returned stays valid when later plugs
    // reallocate the vector.
    m_boards.push_back(std::make_unique<FakeBoard>(std::move(identity)));
    std::string path = m_bed.plug(*m_boards.back(), devnum);
    // Only tests that unplug the board again ask for its sysfs path.
    if (sysfsPath) *sysfsPath = path;
    return *m_boards.back();
  }

  // Opens board 0; the fixture frees the handle.
  void open(std::uint8_t expectProgrammed) {
    std::uint8_t programmed = 0;
    // Index 0 is the first board on the bus; programmed reports whether it already runs
    // application firmware (0 for the blank board, 1 for the application board in these tests).
    ASSERT_EQ(ZelDevAlloc(0, &m_handle, &programmed), ZEL_OK);
    EXPECT_EQ(programmed, expectProgrammed);
  }
  void close() {
    EXPECT_EQ(ZelDevFree(m_handle), ZEL_OK);
    // Nulled so TearDown does not free the handle again.
    m_handle = nullptr;
  }
  // Only valid after open() has set m_handle.
  ZelUsbDevice *usb() { return m_handle->usbDevice.get(); }

  Testbed m_bed;
  std::vector<std::unique_ptr<FakeBoard>> m_boards;
  ZelDevHandle m_handle = nullptr;
};

std::vector<std::uint8_t> utf16Bytes(const std::u16string &text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) {
    // Low byte first: 'V' (0x0056) becomes 0x56, 0x00.
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

std::vector<std::uint8_t> firmwareVersion() {
  // Prefilled with 0xAA so a result of all zeros or the exact version shows that GetFWversion
  // wrote all 30 bytes.
  std::vector<std::uint8_t> v(30, 0xAA);
  GetFWversion(v.data());
  return v;
}

TEST_F(LibusbBoard, OpensTheBlankAndTheProgrammedBoard) {
  struct Case {
    BoardIdentity identity;
    std::uint8_t programmed;
    const char *name;
    std::vector<std::uint8_t> version;
  };
  std::vector<std::uint8_t> version = utf16Bytes(kVersion);
  version.resize(30);
  const Case cases[] = {
      {blankFx2(), 0, "04b4:8613", std::vector<std::uint8_t>(30, 0)},
      {applicationBoard(kVersion), 1, "ZEL4.0 DMD Controller", version},
  };
  // Each case plugs at a new device number, starting at 2, after the previous board has been
  // unplugged.
  int devnum = 2;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    plug(c.identity, devnum++, &path);
    open(c.programmed);
    EXPECT_EQ(usb()->deviceName(), c.name);
    EXPECT_EQ(firmwareVersion(), c.version);
    EXPECT_EQ(ZelIfDevOpenned(m_handle), 1);
    EXPECT_EQ(usb()->endpointCount(), 4) << "control + 3 bulk endpoints";
    ZelDevHandle second = m_handle;
    std::uint8_t programmed = 0;
    // With one board on the bus, index 1 finds nothing, and the handle passed in stays as it was.
    EXPECT_EQ(ZelDevAlloc(1, &second, &programmed), ZEL_E_NO_DEVICE);
    EXPECT_EQ(second, m_handle);
    // Closed before the unplug, since closing still talks to the board.
    close();
    m_bed.unplug(path);
  }
}

TEST_F(LibusbBoard, RegisterPacketsOnTheBulkEndpoints) {
  FakeBoard &board = plug(applicationBoard(kVersion), 2);
  open(1);
  // The read request carries value's previous contents little-endian in its last four bytes
  // (0x0BADF00D as 0D F0 AD 0B); the write carries 0x55AA0102 as 02 01 AA 55.
  board.setRegister(ZEL_REG_GPIO_IN, 0x1234ABCD);
  std::uint32_t value = 0x0BADF00D;
  EXPECT_EQ(ZelDevGetGPIO(m_handle, &value), ZEL_RAW_OK);
  EXPECT_EQ(value, 0x1234ABCDu);
  const std::uint32_t out = 0x55AA0102;
  EXPECT_EQ(ZelDevSetGPIO(m_handle, &out), ZEL_RAW_OK);
  EXPECT_EQ(board.reg(ZEL_REG_GPIO_OUT), out);
  const std::vector<std::vector<std::uint8_t>> packets = {
      {0x03, 0, 0, 0x80, 0x0D, 0xF0, 0xAD, 0x0B},  // read request with the old word
      {0x04, 0, 0, 0, 0x02, 0x01, 0xAA, 0x55},
  };
  EXPECT_EQ(board.registerPackets(), packets);
  // Only the reset of the IN endpoint reaches the board as a cleared halt; 0x81 is refused before
  // any request.
  EXPECT_EQ(ResetUSBPipe(m_handle, ZEL_EP_IN), 1);
  EXPECT_EQ(ResetUSBPipe(m_handle, 0x81), 0) << "not an endpoint of the interface";
  EXPECT_EQ(board.clearedHalts(), std::vector<unsigned>{ZEL_EP_IN});
}

// Each fault hits the reply of a register read; the transfer's outcome is
// checked where the backend reports it, then what the next read does.
TEST_F(LibusbBoard, FaultsOfTheReplyTransfer) {
  struct Case {
    Fault fault;
    Result result;
    std::size_t moved;
    bool nextReadWorks;
  };
  // A short reply still counts as a successful transfer of 4 bytes here; only Unplugged leaves the
  // board unusable for the next read.
  const Case cases[] = {
      {Fault::ShortReply, Result::Ok, 4, true},
      {Fault::Stall, Result::Stalled, 0, true},  // after the pipe reset
      {Fault::Unplugged, Result::NoDevice, 0, false},
      {Fault::NoReply, Result::TimedOut, 0, true},
  };
  int devnum = 2;
  for (const Case &c : cases) {
    // The trace shows the enum's ordinal, e.g. 2 for Stall.
    SCOPED_TRACE(static_cast<int>(c.fault));
    std::string path;
    FakeBoard &board = plug(applicationBoard(kVersion), devnum++, &path);
    open(1);
    board.setRegister(7, 0x77);
    const std::uint32_t request = 7;
    // Sends the read request for register 7 so the board has a reply queued; the fault then hits
    // that reply as bulkTransfer reads it directly.
    ASSERT_EQ(ZelWriteReg(usb(), 7 | zel::kRegisterReadBit, &request), ZEL_RAW_OK);
    board.setFault(c.fault);
    std::uint8_t reply[8] = {};
    // Preset to 99 so the check shows the backend writes the count even when the transfer fails.
    std::size_t moved = 99;
    EXPECT_EQ(usb()->bulkTransfer(ZEL_EP_IN, reply, sizeof reply, &moved), c.result);
    EXPECT_EQ(moved, c.moved);
    // Nothing is left in flight: a cancelled transfer has been reaped.
    EXPECT_EQ(board.urbsOutstanding(), 0u);
    // Only NoReply leaves a transfer in flight that the backend must cancel.
    EXPECT_EQ(board.discardedUrbs(), c.fault == Fault::NoReply ? 1 : 0);

    if (c.fault == Fault::Stall) {
      EXPECT_EQ(ResetUSBPipe(m_handle, ZEL_EP_IN), 1);
    }
    std::uint32_t value = 0;
    // After Unplugged the read fails and value keeps its initial 0.
    EXPECT_EQ(ZelDevRReg(m_handle, 7, &value), c.nextReadWorks ? ZEL_OK : ZEL_E_TRANSFER);
    EXPECT_EQ(value, c.nextReadWorks ? 0x77u : 0u);
    close();
    m_bed.unplug(path);
  }
}

// Through the register API a short reply is an error and the caller's word is left alone, unlike
// the raw transfer above, which reported Ok with 4 bytes.
TEST_F(LibusbBoard, ShortReplyIsAFailedReadThatKeepsTheWord) {
  FakeBoard &board = plug(applicationBoard(kVersion), 2);
  open(1);
  board.setRegister(9, 0x99);
  board.setFault(Fault::ShortReply);
  std::uint32_t value = 0xC0FFEE;
  EXPECT_EQ(ZelDevRReg(m_handle, 9, &value), ZEL_E_TRANSFER);
  EXPECT_EQ(value, 0xC0FFEEu);
}

// A boot image with a gap between its records and an end that leaves a last
// chunk of one byte.
std::vector<std::uint8_t> bootImage() {
  std::vector<std::uint8_t> file = {0xC2, 0xB4, 0x04, 0x04, 0x10, 0x00, 0x00, 0x00};
  // A record is a big-endian length, a big-endian address, then length bytes counting up from
  // seed, wrapping at 256.
  auto record = [&file](std::uint16_t address, std::uint16_t length, std::uint8_t seed) {
    file.insert(
        file.end(),
        {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF),
         static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address & 0xFF)});
    for (std::uint16_t i = 0; i < length; ++i) file.push_back(static_cast<std::uint8_t>(seed + i));
  };
  record(0x0000, 0x0100, 0x10);
  // The second record ends at 0x1800, so RAM spans 0x1801 bytes: three full chunks of 2048 and a
  // last chunk of 1.
  record(0x1700, 0x0101, 0x80);
  file.insert(file.end(), {0x80, 0x01, 0xE6, 0x00, 0x00});
  return file;
}

TEST_F(LibusbBoard, FirmwareDownloadThenTheBoardComesBack) {
  const std::vector<std::uint8_t> image = bootImage();
  {
    // The inner scope closes the stream so the file is complete before the download reads it.
    std::ofstream out("zel_usb.iic", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(image.data()), static_cast<long>(image.size()));
  }
  // RAM the chunks should carry: 0xFF where no record wrote, the first record's data from image
  // offset 12 (8-byte header plus 4-byte record header), the second's from 12 + 0x100 + 4.
  std::vector<std::uint8_t> ram(0x1801, 0xFF);
  std::copy_n(image.begin() + 12, 0x100, ram.begin());
  std::copy_n(image.begin() + 12 + 0x100 + 4, 0x101, ram.begin() + 0x1700);

  std::string blankPath;
  FakeBoard &blank = plug(blankFx2(), 2, &blankPath);
  open(0);
  ASSERT_EQ(ZelDownloadFirmWare(m_handle, 0), 1);

  const std::vector<ControlWrite> writes = blank.controlWrites();
  const std::uint16_t chunks[][2] = {{0x0000, 2048}, {0x0800, 2048}, {0x1000, 2048}, {0x1800, 1}};
  // One CPU hold, four chunks and one CPU release, all as the firmware-load request with index 0.
  ASSERT_EQ(writes.size(), 2 + std::size(chunks));
  for (const ControlWrite &w : writes) {
    EXPECT_EQ(w.requestType, 0x40);
    EXPECT_EQ(w.request, 0xA0);
    EXPECT_EQ(w.index, 0);
  }
  EXPECT_EQ(writes.front().value, 0xE600);
  EXPECT_EQ(writes.front().data, std::vector<std::uint8_t>{1}) << "CPU held in reset";
  for (std::size_t i = 0; i < std::size(chunks); ++i) {
    const ControlWrite &w = writes[1 + i];
    EXPECT_EQ(w.value, chunks[i][0]);
    EXPECT_EQ(w.data, std::vector<std::uint8_t>(ram.begin() + chunks[i][0],
                                                ram.begin() + chunks[i][0] + chunks[i][1]))
        << "chunk at " << chunks[i][0];
  }
  EXPECT_EQ(writes.back().value, 0xE600);
  EXPECT_EQ(writes.back().data, std::vector<std::uint8_t>{0}) << "CPU released";

  // The board re-enumerates with its application firmware under a new
  // device number.
  m_bed.unplug(blankPath);
  // Both waits let libusb's thread see the board leave and come back before DevReAlloc looks for
  // it.
  ASSERT_TRUE(waitForDeviceCount(*usb(), 0));
  FakeBoard &programmed = plug(applicationBoard(kVersion), 3);
  ASSERT_TRUE(waitForDeviceCount(*usb(), 1));
  ASSERT_EQ(DevReAlloc(m_handle), 1);
  EXPECT_EQ(usb()->deviceName(), "ZEL4.0 DMD Controller");
  std::vector<std::uint8_t> version = utf16Bytes(kVersion);
  version.resize(30);
  EXPECT_EQ(firmwareVersion(), version);
  // The register now lives on the new board object, so the read shows the reopened handle talks to
  // it.
  programmed.setRegister(2, 0x42);
  std::uint32_t value = 0;
  EXPECT_EQ(ZelDevRReg(m_handle, 2, &value), ZEL_OK);
  EXPECT_EQ(value, 0x42u);
}

TEST_F(LibusbBoard, NodeThatMayNotBeOpened) {
  plug(applicationBoard(kVersion), 2);
  DeniedOpen denied(Testbed::nodePath(2));
  // A non-null sentinel, so the check below shows a failed alloc leaves the handle untouched.
  ZelDevHandle handle = reinterpret_cast<ZelDevHandle>(0x1);
  std::uint8_t programmed = 0;
  EXPECT_EQ(ZelDevAlloc(0, &handle, &programmed), ZEL_E_NO_DEVICE);
  EXPECT_EQ(handle, reinterpret_cast<ZelDevHandle>(0x1));
  EXPECT_EQ(programmed, 0);
  EXPECT_EQ(firmwareVersion(), std::vector<std::uint8_t>(30, 0));
  // A fresh device object still counts the board, since listing does not need the open.
  EXPECT_EQ(ZelUsbDevice::create()->deviceCount(), 1) << "listed, only not opened";
}

// The rule in place (the node is plugdev's, 0660) and a user outside the group:
// the line says so, not "install the udev rule".
TEST_F(LibusbBoard, NodeOfAGroupTheUserIsNotIn) {
  const group *plugdev = getgrnam("plugdev");
  if (!plugdev) GTEST_SKIP() << "no group plugdev on this machine";
  const gid_t gid = plugdev->gr_gid;
  const passwd *user = getpwuid(geteuid());
  ASSERT_NE(user, nullptr);
  const std::string name = user->pw_name;
  // getgroups(0, nullptr) gives the count; the result of the second call sets the real size.
  std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)) + 1);
  groups.resize(
      static_cast<std::size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
  int listed = 64;
  std::vector<gid_t> database(static_cast<std::size_t>(listed));
  // getgrouplist returns -1 when 64 entries are too few, and then the ASSERT stops the test; on
  // success listed holds the actual count.
  ASSERT_GE(getgrouplist(name.c_str(), user->pw_gid, database.data(), &listed), 0);
  database.resize(static_cast<std::size_t>(listed));
  // Membership counts through the effective gid, the supplementary groups or the group database;
  // any of them makes the refusal unprovable, so the test skips.
  if (getegid() == gid || std::count(groups.begin(), groups.end(), gid) ||
      std::count(database.begin(), database.end(), gid)) {
    GTEST_SKIP() << name << " is in plugdev, so the node cannot be shown refusing for that";
  }

  plug(applicationBoard(kVersion), 4);
  // chmod and chown need the real location of the node, not the path libusb sees.
  const std::string node = m_bed.hostPath(Testbed::nodePath(4));
  // Only root may give a file to a group it is not in.
  if (chown(node.c_str(), static_cast<uid_t>(-1), gid) != 0) GTEST_SKIP() << "chown: not root";
  ASSERT_EQ(chmod(node.c_str(), 0660), 0);
  DeniedOpen denied(Testbed::nodePath(4));
  ZelDevHandle handle = nullptr;
  std::uint8_t programmed = 0;
  // Stderr is captured so the exact diagnostic line, with the device ID, node, user and group, can
  // be compared.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ZelDevAlloc(0, &handle, &programmed), ZEL_E_NO_DEVICE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zel_dll: no permission to open USB device 04b4:1004 at /dev/bus/usb/001/004: the "
            "udev rule is in place, but user " +
                name + " is not in the group plugdev and has no seat here (adduser " + name +
                " plugdev, then log in again; README.md, \"Using a real board\")\n");
}

}  // namespace
