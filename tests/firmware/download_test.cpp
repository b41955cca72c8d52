// The firmware loader against the simulated board's FX2: the RAM download of
// "zel_usb.iic" request by request, the images it refuses, injected failures,
// the whole blank-to-programmed road through the exports, and the EEPROM path
// through the helper firmware.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/bus.h"
#include "board/fx2.h"
#include "device.h"
#include "firmware.h"
#include "firmware/boot_image.h"
#include "firmware/helper_firmware.h"
#include "firmware/intel_hex.h"
#include "zel_dll.h"

namespace zel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) {
    const std::size_t at = out.size();
    out.resize(at + p.size());
    std::copy(p.begin(), p.end(), out.begin() + static_cast<long>(at));
  }
  return out;
}

// Every image starts with these 8 header bytes; a file of them alone, with no records and no end,
// is refused (HeaderOnly).
const Bytes kHeader{0xC2, 0xB4, 0x04, 0x04, 0x10, 0x00, 0x00, 0x00};
// Closing bytes of each image; a file lacking them is refused (NoEndRecord), and their 5 bytes
// count toward the 65,535-byte file limit tested below.
const Bytes kEnd{0x80, 0x01, 0xE6, 0x00, 0x00};

// One load record: a big-endian length in two bytes, a big-endian address in two bytes, then
// length copies of fill. For example record(0x0200, 0x100, 0x22) gives 01 00 02 00 followed by 256
// bytes of 0x22, 260 bytes in all.
Bytes record(std::uint16_t address, std::size_t length, std::uint8_t fill) {
  Bytes r(4 + length, fill);
  r[0] = static_cast<std::uint8_t>(length >> 8);
  r[1] = static_cast<std::uint8_t>(length);
  r[2] = static_cast<std::uint8_t>(address >> 8);
  r[3] = static_cast<std::uint8_t>(address);
  return r;
}

// Truncates any earlier file of that name, so each test's image replaces the last one.
void writeFile(const std::string &name, const Bytes &bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The setup fields of one control request, without its data: list comparisons never look at
// payloads, so dataOf checks those separately.
struct Request {
  std::uint8_t type;
  std::uint8_t request;
  std::uint16_t value;
  std::uint16_t length;
  bool operator==(const Request &o) const {
    return type == o.type && request == o.request && value == o.value && length == o.length;
  }
};

// Lets gtest print a mismatched request in hex, as {type request value len N}.
std::ostream &operator<<(std::ostream &os, const Request &r) {
  char text[64];
  std::snprintf(text, sizeof text, "{%02X %02X %04X len %u}", r.type, r.request, r.value, r.length);
  return os << text;
}

// Hold and release are the same one-byte write to 0xE600 and compare equal here; only their data
// tell them apart, 1 for the hold and 0 for the release, as the first test checks.
const Request kHold{0x40, 0xA0, 0xE600, 1};
const Request kRelease{0x40, 0xA0, 0xE600, 1};

// One RAM write of length bytes starting at address, which travels in the request's value field.
Request chunk(std::uint16_t address, std::uint16_t length) {
  return {0x40, 0xA0, address, length};
}

class FirmwareLoader : public testing::Test {
 protected:
  // Each test starts with no boot image and a single blank board.
  void SetUp() override {
    std::remove("zel_usb.iic");
    useBoard(sim::BoardConfig::blank());
  }
  // Frees the handle before the bus is cleared, then removes any image the test wrote.
  void TearDown() override {
    if (m_handle) ZelDevFree(m_handle);
    sim::Bus::instance().clear();
    std::remove("zel_usb.iic");
  }

  // Any earlier handle is freed before the bus is reset to one board of this configuration. After
  // allocation the programmed flag must be 1 exactly when the configuration gives a product
  // string, and the logs are cleared so only requests sent after set-up are compared.
  void useBoard(const sim::BoardConfig &config) {
    if (m_handle) ZelDevFree(m_handle);
    m_handle = nullptr;
    m_board = sim::Bus::instance().reset({config}).at(0);
    std::uint8_t programmed = 0;
    ASSERT_EQ(ZelDevAlloc(0, &m_handle, &programmed), ZEL_OK);
    ASSERT_EQ(programmed, config.usb.product.empty() ? 0 : 1);
    m_board->clearLogs();
  }

  ZelUsbDevice &usb() { return *m_handle->usbDevice; }
  std::shared_ptr<sim::Fx2Model> fx2() { return sim::fx2Model(*m_board); }
  // The board counts as blank while its identity has no product string; a started application
  // firmware sets kApplicationProduct.
  bool stillBlank() { return m_board->identity().product.empty(); }

  // Drops each request's data; dataOf(i) returns the i-th request's data and throws if fewer than
  // i+1 were logged.
  std::vector<Request> requests() const {
    std::vector<Request> out;
    for (const sim::ControlRecord &r : m_board->controlLog()) {
      out.push_back({r.setup.requestType, r.setup.request, r.setup.value, r.setup.length});
    }
    return out;
  }
  Bytes dataOf(std::size_t i) const { return m_board->controlLog().at(i).data; }

  std::shared_ptr<sim::Board> m_board;
  ZelDevHandle m_handle = nullptr;
};

// A 4-byte record at 0 takes one chunk; RAM then holds its bytes, the application firmware runs,
// and the control time-out is 10,000 after the load.
TEST_F(FirmwareLoader, SendsHoldChunkAndReleaseAndTheBoardStartsItsFirmware) {
  writeFile("zel_usb.iic", concat({kHeader, {0x00, 0x04, 0x00, 0x00, 1, 2, 3, 4}, kEnd}));
  ASSERT_TRUE(LoadRamFirmware(usb()));
  EXPECT_EQ(requests(), (std::vector<Request>{kHold, chunk(0, 4), kRelease}));
  EXPECT_EQ(dataOf(0), Bytes{1});
  EXPECT_EQ(dataOf(1), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(dataOf(2), Bytes{0});
  EXPECT_EQ(fx2()->ram(0, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(fx2()->running(), sim::Fx2Model::Firmware::Application);
  EXPECT_EQ(m_board->identity().product, sim::kApplicationProduct);
  EXPECT_EQ(usb().controlTimeout(), 10000u);
}

struct ChunkCase {
  const char *name;
  Bytes records;
  std::vector<Request> requests;  // between hold and release
};

class FirmwareLoaderChunks : public FirmwareLoader,
                             public testing::WithParamInterface<ChunkCase> {};

// Whatever the records, the chunks are bracketed by exactly one hold and one release.
TEST_P(FirmwareLoaderChunks, CoverTheLoadedRangeFromStartToEnd) {
  const ChunkCase &c = GetParam();
  writeFile("zel_usb.iic", concat({kHeader, c.records, kEnd}));
  ASSERT_TRUE(LoadRamFirmware(usb()));
  std::vector<Request> expected{kHold};
  expected.insert(expected.end(), c.requests.begin(), c.requests.end());
  expected.push_back(kRelease);
  EXPECT_EQ(requests(), expected);
}

// GapBetweenRecords lists its records out of order yet expects one chunk from 0 to 0x300, so the
// range runs from the lowest start to the highest end, gap included. EndAt0x1801 splits 0x1801
// bytes into 2048-byte chunks at 0, 0x800, 0x1000 and a 1-byte one at 0x1800. TopOfTheAddressSpace
// ends at 0xF7FF + 0x800 = 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareLoaderChunks,
    testing::Values(
        ChunkCase{"EndRecordOnly", {}, {}},
        ChunkCase{"GapBetweenRecords",
                  concat({record(0x0200, 0x100, 0x22), record(0x0000, 0x100, 0x11)}),
                  {chunk(0x0000, 0x300)}},
        ChunkCase{
            "EndAt0x1801",
            concat({record(0x0000, 0x1000, 0x11), record(0x1000, 0x801, 0x22)}),
            {chunk(0x0000, 2048), chunk(0x0800, 2048), chunk(0x1000, 2048), chunk(0x1800, 1)}},
        ChunkCase{"StartAboveZero", record(0x3F00, 0x100, 0x33), {chunk(0x3F00, 0x100)}},
        ChunkCase{"TopOfTheAddressSpace", record(0xF7FF, 0x800, 0x44), {chunk(0xF7FF, 2048)}}),
    [](const testing::TestParamInfo<ChunkCase> &info) { return std::string(info.param.name); });

// The bytes between two records, 0x100 to 0x1FF here, are sent as 0xFF rather than skipped.
TEST_F(FirmwareLoader, GapBytesAreSentErased) {
  writeFile("zel_usb.iic",
            concat({kHeader, record(0x0000, 0x100, 0x11), record(0x0200, 0x100, 0x22), kEnd}));
  ASSERT_TRUE(LoadRamFirmware(usb()));
  const Bytes sent = dataOf(1);
  ASSERT_EQ(sent.size(), 0x300u);
  EXPECT_EQ(sent[0x0FF], 0x11);
  EXPECT_TRUE(
      std::all_of(sent.begin() + 0x100, sent.begin() + 0x200, [](auto b) { return b == 0xFF; }));
  EXPECT_EQ(sent[0x200], 0x22);
}

// An image of header and end only still sends the hold and the release, but no firmware starts.
TEST_F(FirmwareLoader, EmptyImageHoldsAndReleasesAndTheBoardStaysBlank) {
  writeFile("zel_usb.iic", concat({kHeader, kEnd}));
  ASSERT_TRUE(LoadRamFirmware(usb()));
  EXPECT_EQ(requests(), (std::vector<Request>{kHold, kRelease}));
  EXPECT_TRUE(stillBlank());
  EXPECT_EQ(fx2()->running(), sim::Fx2Model::Firmware::None);
}

TEST_F(FirmwareLoader, FileOfExactlyTheLimitIsLoaded) {
  // 8 + 4 + 65,518 + 5 = 65,535 bytes. The record covers CPUCS too: its
  // byte there keeps the CPU in reset.
  const Bytes file = concat({kHeader, record(0, 65518, 0x5B), kEnd});
  ASSERT_EQ(file.size(), 65535u);
  writeFile("zel_usb.iic", file);
  ASSERT_TRUE(LoadRamFirmware(usb()));
  const std::vector<Request> sent = requests();
  // 65,518 bytes make 31 full chunks of 2048 (63,488 bytes) and a last one of 2,030 at 63,488: 32
  // chunks plus hold and release.
  ASSERT_EQ(sent.size(), 2u + 32u);
  EXPECT_EQ(sent[1], chunk(0, 2048));
  EXPECT_EQ(sent[32], chunk(31 * 2048, 65518 - 31 * 2048));
  EXPECT_EQ(fx2()->ram(65517, 1), Bytes{0x5B});
}

// present false writes no file; present true writes file as given, so EmptyFile leaves a file of
// zero bytes.
struct RefusedCase {
  const char *name;
  Bytes file;  // empty name: no file at all
  bool present;
};

class FirmwareLoaderRefuses : public FirmwareLoader,
                              public testing::WithParamInterface<RefusedCase> {};

// A refused image goes through the export, which returns 0 before any request, so the CPU is never
// held.
TEST_P(FirmwareLoaderRefuses, WithoutAnyRequestAndTheBoardStaysBlank) {
  const RefusedCase &c = GetParam();
  if (c.present) writeFile("zel_usb.iic", c.file);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ZelDownloadFirmWare(m_handle, 0), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(stillBlank());
  EXPECT_FALSE(fx2()->cpuHeld());
  // Only a missing file is told on standard error, by its full name: a file
  // that is there but broken says nothing about where it was looked for.
  const std::string looked = (std::filesystem::current_path() / "zel_usb.iic").string();
  if (c.present) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_NE(err.find("boot image " + looked + " is missing"), std::string::npos) << err;
  }
}

// OverLimit is one byte past the exact limit: 8 + 4 + 65,519 + 5 = 65,536.
// AddressPlusLengthAboveLimit reaches 0xFFF0 + 0x10 = 0x10000, one past TopOfTheAddressSpace's
// end. TruncatedRecord stops two bytes into a second record's head; RecordPastTheFile claims 16
// bytes but carries 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareLoaderRefuses,
    testing::Values(
        RefusedCase{"NoFile", {}, false}, RefusedCase{"EmptyFile", {}, true},
        RefusedCase{"HeaderOnly", kHeader, true},
        RefusedCase{"OverLimit", concat({kHeader, record(0, 65519, 0x5A), kEnd}), true},
        RefusedCase{"TruncatedRecord", concat({kHeader, record(0, 4, 1), Bytes{0x00, 0x10}}), true},
        RefusedCase{"RecordPastTheFile", concat({kHeader, Bytes{0x00, 0x10, 0x00, 0x00, 1, 2}}),
                    true},
        RefusedCase{"AddressPlusLengthAboveLimit",
                    concat({kHeader, record(0x0000, 4, 1), record(0xFFF0, 0x10, 2), kEnd}), true},
        RefusedCase{"NoEndRecord", concat({kHeader, record(0, 4, 1), record(0x10, 4, 2)}), true}),
    [](const testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

// 0x1801 bytes need four chunks; with two requests skipped the fault hits the second chunk, after
// which neither a chunk nor the release follows, so the CPU stays held and the board blank.
TEST_F(FirmwareLoader, FailedChunkEndsTheDownloadWithTheCpuHeld) {
  writeFile("zel_usb.iic", concat({kHeader, record(0, 0x1801, 0x11), kEnd}));
  sim::Fault fault;
  fault.endpoint = sim::kControlEndpoint;
  fault.skip = 2;  // the hold and the first chunk pass
  m_board->injectFault(fault);
  EXPECT_FALSE(LoadRamFirmware(usb()));
  EXPECT_EQ(requests(), (std::vector<Request>{kHold, chunk(0, 2048), chunk(0x800, 2048)}));
  EXPECT_TRUE(fx2()->cpuHeld());
  EXPECT_TRUE(stillBlank());
}

// The first chunk delivers 0x80 of its 0x100 bytes; that counts as failure and no release is sent.
TEST_F(FirmwareLoader, ShortChunkCountsAsFailed) {
  writeFile("zel_usb.iic", concat({kHeader, record(0, 0x100, 0x11), kEnd}));
  sim::Fault fault;
  fault.kind = sim::FaultKind::ShortTransfer;
  fault.endpoint = sim::kControlEndpoint;
  fault.skip = 1;
  fault.shortLength = 0x80;
  m_board->injectFault(fault);
  EXPECT_FALSE(LoadRamFirmware(usb()));
  EXPECT_EQ(requests(), (std::vector<Request>{kHold, chunk(0, 0x100)}));
}

// The hold fails, and since the second fault's skip counts only after the first fired, the chunk
// passes and the release fails; the load still reports success, so only the chunks decide the
// result.
TEST_F(FirmwareLoader, FailingCpuRequestsAreNotNoticed) {
  writeFile("zel_usb.iic", concat({kHeader, record(0, 4, 0x11), kEnd}));
  sim::Fault hold;
  hold.endpoint = sim::kControlEndpoint;
  m_board->injectFault(hold);
  sim::Fault release = hold;
  release.skip = 1;  // counted after the first fault fired: the chunk passes
  m_board->injectFault(release);
  EXPECT_TRUE(LoadRamFirmware(usb()));
  EXPECT_EQ(requests(), (std::vector<Request>{kHold, chunk(0, 4), kRelease}));
}

// The inner function downloads only in mode 0 and sends nothing for mode 5; the export returns 0
// for a null handle.
TEST_F(FirmwareLoader, OnlyModeZeroDownloadsInside) {
  writeFile("zel_usb.iic", concat({kHeader, record(0, 4, 0x11), kEnd}));
  EXPECT_FALSE(DownloadFirmwareAndWait(usb(), 5));
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(ZelDownloadFirmWare(nullptr, 0), 0);
}

// The whole road of a blank board, through the exports only; mode 5 behaves
// as mode 0. Each download pauses 2 s for the board to come back.
TEST_F(FirmwareLoader, BlankBoardComesUpProgrammedWhateverTheMode) {
  // Two hex records, 3 bytes at 0 and 2 at 8, span 0 to 10; BuildC2Image turns them into a boot
  // image sent as the single chunk(0, 10).
  std::vector<HexRecord> hex{{0x0000, {0x02, 0x00, 0x08}}, {0x0008, {0x80, 0xFE}}};
  Bytes image;
  std::string error;
  ASSERT_TRUE(BuildC2Image(hex, C2Header{}, image, error)) << error;
  writeFile("zel_usb.iic", image);

  std::vector<Request> first;
  // Each mode gets a fresh blank board; the requests of mode 0 become the reference that mode 5
  // must repeat exactly.
  for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{5}}) {
    SCOPED_TRACE(mode);
    useBoard(sim::BoardConfig::blank());
    std::uint8_t versionBefore[30];
    GetFWversion(versionBefore);
    EXPECT_EQ(versionBefore[0], 0);

    // After the download DevReAlloc reopens the board, whose version now starts with the
    // application's manufacturer, with DMD type 1 and a non-zero FPGA version; on the blank board
    // it started with 0.
    ASSERT_EQ(ZelDownloadFirmWare(m_handle, mode), 1);
    ASSERT_EQ(DevReAlloc(m_handle), 1);
    std::uint8_t version[30];
    GetFWversion(version);
    EXPECT_EQ(version[0], static_cast<std::uint8_t>(sim::kApplicationManufacturer[0]));
    std::uint32_t dmdType = 0;
    EXPECT_EQ(ZelDevInquire(m_handle, ZEL_INQ_DMD_TYPE, &dmdType), ZEL_OK);
    EXPECT_EQ(dmdType, 1u);
    std::uint32_t value = 0;
    EXPECT_EQ(ZelDevRReg(m_handle, ZEL_REG_FPGA_VERSION, &value), ZEL_OK);
    EXPECT_NE(value, 0u);

    if (first.empty()) {
      first = requests();
      EXPECT_EQ(first, (std::vector<Request>{kHold, chunk(0, 10), kRelease}));
    } else {
      EXPECT_EQ(requests(), first);
    }
  }
}

// ---- EEPROM path

const Request kEepromWrite{0x40, 0xA9, 0, 0};

// The EEPROM path first loads the helper firmware into RAM, then writes the image through it and
// reads it back.
class EepromPath : public FirmwareLoader {
 protected:
  void SetUp() override {
    std::remove("zel_usb.iic");
    // The spy sees each request before the chip does, and the control
    // endpoint's time-out it was sent with.
    sim::BoardConfig config = sim::BoardConfig::blank();
    config.extensions = false;
    useBoard(config);
    m_board->addControlHandler(
        [this](sim::Board &, const sim::SetupPacket &setup, std::uint8_t *, std::size_t) {
          // Records the request code with the time-out in force when it is sent; notHandled passes
          // the request on to the chip.
          m_timeouts.push_back({setup.request, usb().controlTimeout()});
          return sim::ControlOutcome::notHandled();
        });
    sim::installFx2Model(*m_board);
    // Empties the helper lines so each test starts with none.
    HelperFirmwareLines().clear();
  }

  // The helper firmware's load range as the loader finds it.
  void helperRange(std::uint32_t &start, std::uint32_t &end, RamImage &image) {
    // Reads the built-in helper hex into image; ParseHexRecords gives end before start, and the
    // chunks below cover start up to end, end excluded.
    std::size_t count = 0;
    const char *const *hex = helperFirmwareHex(count);
    std::vector<std::string> lines(hex, hex + count);
    ASSERT_TRUE(ParseHexRecords(lines, image, end, start));
  }

  std::vector<std::pair<std::uint8_t, std::uint32_t>> m_timeouts;
};

TEST_F(EepromPath, LoadsTheHelperWritesTheImageAndVerifiesIt) {
  // An image of 5000 bytes: one 4096-byte chunk and the rest.
  const Bytes file = concat({kHeader, record(0x0000, 4983, 0x3C), kEnd});
  ASSERT_EQ(file.size(), 5000u);
  writeFile("zel_usb.iic", file);
  ASSERT_TRUE(ProgramEepromFirmware(usb()));

  std::uint32_t start = 0, end = 0;
  RamImage helper;
  helperRange(start, end, helper);
  std::vector<Request> expected{kHold};
  // The helper goes in 2048-byte RAM chunks between its own hold and release, as the boot image
  // does.
  for (std::uint32_t a = start; a < end; a += 2048) {
    expected.push_back(chunk(static_cast<std::uint16_t>(a),
                             static_cast<std::uint16_t>(std::min<std::uint32_t>(2048, end - a))));
  }
  expected.push_back(kRelease);
  // The whole 5,000-byte file, header included, goes in writes with values 0 and 0x1000 (4,096
  // then 904 bytes), then is read back with 0xA2 in the same pieces.
  expected.push_back({0x40, 0xA9, 0x0000, 4096});
  expected.push_back({0x40, 0xA9, 0x1000, 904});
  expected.push_back({0xC0, 0xA2, 0x0000, 4096});
  expected.push_back({0xC0, 0xA2, 0x1000, 904});
  EXPECT_EQ(requests(), expected);

  EXPECT_EQ(fx2()->ram(static_cast<std::uint16_t>(start), end - start),
            Bytes(helper.begin() + start, helper.begin() + end));
  EXPECT_EQ(fx2()->running(), sim::Fx2Model::Firmware::Helper);
  const Bytes eeprom = fx2()->eeprom();
  EXPECT_EQ(Bytes(eeprom.begin(), eeprom.begin() + 5000), file);
  // The byte after the image stays 0xFF, so nothing beyond the file is written.
  EXPECT_EQ(eeprom[5000], 0xFF);

  // The long time-out applies to the EEPROM requests only, and is restored.
  for (const auto &[request, timeout] : m_timeouts) {
    // Hold and release are 0xA0 requests too, so they keep 10,000 while only the 0xA9 and 0xA2
    // requests get 25,000.
    EXPECT_EQ(timeout, request == 0xA0 ? 10000u : 25000u) << int{request};
  }
  EXPECT_EQ(usb().controlTimeout(), 10000u);

  // A second run appends the helper lines again and works the same.
  m_board->clearLogs();
  ASSERT_TRUE(ProgramEepromFirmware(usb()));
  EXPECT_EQ(requests(), expected);
}

TEST_F(EepromPath, StopsAtTheFirstFailedStepAndRestoresTheTimeOut) {
  const Bytes file = concat({kHeader, record(0x0000, 6000, 0x3C), kEnd});
  writeFile("zel_usb.iic", file);
  std::uint32_t start = 0, end = 0;
  RamImage helper;
  helperRange(start, end, helper);
  // The helper's requests: hold, release and one per 2048 bytes of its range, rounded up; a range
  // of 4,097 bytes would give 2 + 3 = 5.
  const std::uint32_t helperRequests = 2 + (end - start + 2047) / 2048;

  // The second EEPROM write fails: nothing is read back.
  sim::Fault fault;
  fault.endpoint = sim::kControlEndpoint;
  // The image is 6,017 bytes, written as 4,096 and 1,921; skipping the helper's requests and the
  // first write puts the fault on the second write.
  fault.skip = helperRequests + 1;
  m_board->injectFault(fault);
  EXPECT_FALSE(ProgramEepromFirmware(usb()));
  std::vector<Request> sent = requests();
  ASSERT_EQ(sent.size(), helperRequests + 2);
  EXPECT_EQ(sent.back(), (Request{0x40, 0xA9, 0x1000, 1921}));
  EXPECT_EQ(usb().controlTimeout(), 10000u);

  // A read-back that comes back short is not a verified image.
  m_board->clearLogs();
  m_board->clearFaults();
  fault.kind = sim::FaultKind::ShortTransfer;
  fault.shortLength = 100;
  // Both writes now pass and the fault cuts the first read-back to 100 of its 4,096 bytes.
  fault.skip = helperRequests + 2;
  m_board->injectFault(fault);
  EXPECT_FALSE(ProgramEepromFirmware(usb()));
  sent = requests();
  ASSERT_EQ(sent.size(), helperRequests + 3);
  EXPECT_EQ(sent.back(), (Request{0xC0, 0xA2, 0x0000, 4096}));
  // The time-out is back at 10,000 after either failure.
  EXPECT_EQ(usb().controlTimeout(), 10000u);
}

TEST_F(EepromPath, VerifyNoticesADifferentByte) {
  // 8 + 4 + 64 + 5 = 81 bytes; the flipped bit below lands in its last byte, index 80.
  const Bytes file = concat({kHeader, record(0x0000, 64, 0x3C), kEnd});
  writeFile("zel_usb.iic", file);
  FirmwareImage image;
  image.buffer.resize(kFirmwareImageLimit);
  // The steps are called one by one here: helper table, helper load by name, write, then verify.
  BuildHelperFirmwareTable();
  ASSERT_TRUE(LoadHelperFirmware(usb(), kHelperFirmwareName, image));
  ASSERT_TRUE(WriteEepromImage(usb(), image));
  ASSERT_TRUE(VerifyEepromImage(usb(), image));
  Bytes eeprom = fx2()->eeprom();
  eeprom[file.size() - 1] ^= 0x01;
  fx2()->setEeprom(eeprom);
  EXPECT_FALSE(VerifyEepromImage(usb(), image));
  EXPECT_EQ(usb().controlTimeout(), 10000u);
}

TEST_F(EepromPath, RefusesWhatItCannotWriteBeforeTouchingTheEeprom) {
  FirmwareImage image;
  image.buffer.resize(kFirmwareImageLimit);
  // With this name the helper load fails before any request is sent.
  EXPECT_FALSE(LoadHelperFirmware(usb(), "VendAx", image));
  EXPECT_TRUE(requests().empty());

  // No image file, and a broken one: the helper is loaded, the EEPROM is not
  // written.
  const Bytes before = fx2()->eeprom();
  for (bool present : {false, true}) {
    m_board->clearLogs();
    // The first pass has no file, removed in SetUp; the second writes one with no end record.
    if (present) writeFile("zel_usb.iic", concat({kHeader, record(0, 16, 1)}));
    EXPECT_FALSE(ProgramEepromFirmware(usb()));
    const std::vector<Request> sent = requests();
    ASSERT_FALSE(sent.empty());
    // The helper's release is the last request in both cases, so the image is refused after the
    // helper starts and before any EEPROM request.
    EXPECT_EQ(sent.back(), kRelease);
    EXPECT_EQ(fx2()->eeprom(), before);
  }
}

}  // namespace
}  // namespace zel
