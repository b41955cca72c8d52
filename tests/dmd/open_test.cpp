// Start-up and device open: the transcript of a programmed board, the failed
// identification steps, the I2C primitives and the refusals of a closed
// adapter.
#include <filesystem>
#include <fstream>
#include <functional>

#include "adapter_fixture.h"
#include "board/fx2.h"

namespace dmdtest {
namespace {

// This is the refusal text most operations print on a closed adapter. setNsFlip and setCompareData
// print it after an extra line break, and initAndDownload prints its own shorter form.
const char kOpenFirst[] = "\n\n\n Please open the device first . \n";

TEST(AdapterOpen, ProgrammedBoardTranscript) {
  auto board = useBoard(boardConfig(ZEL_DMD_095));
  // Puts a known active time on the board before the open, so activeTime() shows that the open
  // reads it back from the register.
  board->poke(ZEL_REG_ACTIVE_TIME, 4321);
  Capture capture;
  {
    ZelAdapter adapter;
    ASSERT_TRUE(adapter.openDevice());
    EXPECT_EQ(adapter.deviceOpen(), 1);
    EXPECT_EQ(adapter.knownDmdType(), ZEL_DMD_095);
    EXPECT_EQ(adapter.settings().dmdType, std::uint32_t{ZEL_DMD_095});
    // The fixture gives the 1920 x 1080 board 2 GiB, 2147483648 bytes, and the open reads that
    // size from the board.
    EXPECT_EQ(adapter.ramSize(), 2147483648u);
    EXPECT_EQ(adapter.activeTime(), 4321u);
    EXPECT_EQ(adapter.firmwareDownloads(), 0);

    // Opening again prints a line break and leaves the board alone.
    board->clearLogs();
    // A second open of an already open adapter succeeds without writing any register.
    EXPECT_TRUE(adapter.openDevice());
    EXPECT_TRUE(board->registerLog().empty());
  }
  // The capture spans the adapter's destructor, so its text is part of the transcript compared
  // with data/open_programmed.
  expectTranscript("open_programmed", capture.finish());
}

// A blank board gets the firmware once, is reopened and is then identified as
// a programmed one.
TEST(AdapterOpen, BlankBoardTranscript) {
  // The open looks for the boot image under this name in the working folder; without it the
  // firmware download fails, as the next test shows.
  std::filesystem::copy_file(DMD_BOOT_IMAGE, "zel_usb.iic",
                             std::filesystem::copy_options::overwrite_existing);
  sim::BoardConfig config = boardConfig(ZEL_DMD_07);
  // Only the USB side is blank; the memory and DMD type stay those of the 1024 x 768
  // configuration, which has 1 GiB.
  config.usb = sim::BoardConfig::blank().usb;
  auto board = useBoard(config);
  Capture capture;
  {
    ZelAdapter adapter;
    ASSERT_TRUE(adapter.openDevice());
    EXPECT_EQ(adapter.firmwareDownloads(), 1);
    EXPECT_EQ(adapter.deviceOpen(), 1);
    EXPECT_EQ(adapter.knownDmdType(), ZEL_DMD_07);
    EXPECT_EQ(adapter.ramSize(), 1073741824u);
    // After the download and reopen, the FX2 model runs the application firmware.
    EXPECT_EQ(sim::fx2Model(*board)->running(), sim::Fx2Model::Firmware::Application);
    // One release of the CPU: one download.
    int releases = 0;
    // Counts firmware-load control requests that write the single byte 0 at the CPUCS address;
    // each such write is one release of the CPU.
    for (const sim::ControlRecord &r : board->controlLog())
      if (r.setup.request == sim::kFirmwareLoadRequest && r.setup.value == sim::kCpucsAddress &&
          r.data == std::vector<std::uint8_t>{0})
        ++releases;
    EXPECT_EQ(releases, 1);
  }
  expectTranscript("open_blank", capture.finish());
}

TEST(AdapterOpen, BlankBoardWithoutBootImageThenWithIt) {
  // Removes any boot image an earlier test copied, so this open fails at the firmware download.
  std::filesystem::remove("zel_usb.iic");
  sim::BoardConfig config = boardConfig(ZEL_DMD_07);
  config.usb = sim::BoardConfig::blank().usb;
  useBoard(config);
  Capture capture;
  ZelAdapter adapter;
  EXPECT_FALSE(adapter.openDevice());
  Output o = capture.finish();
  EXPECT_TRUE(o.printed("\n\n  Load RAW device success.\n\n"));
  EXPECT_TRUE(o.printed("\n  Download Firmware fail.\n\n"));
  EXPECT_EQ(adapter.firmwareDownloads(), 0);
  EXPECT_EQ(adapter.deviceOpen(), 0);
  // Unlike a failed identification, a failed firmware download keeps the raw device handle.
  EXPECT_TRUE(adapter.holdsHandle());

  // Another attempt releases the handle of the failed one before it opens
  // the board again.
  std::filesystem::copy_file(DMD_BOOT_IMAGE, "zel_usb.iic",
                             std::filesystem::copy_options::overwrite_existing);
  // The retry frees the kept handle, finds the boot image, downloads once and ends fully open.
  EXPECT_TRUE(adapter.openDevice());
  EXPECT_EQ(adapter.firmwareDownloads(), 1);
  EXPECT_EQ(adapter.deviceOpen(), 1);
}

TEST(AdapterOpen, RunningLogFolderIsCreatedAndRecordsReachTheFileAtOnce) {
  // The test's working folder starts without it; glog would lose every record.
  useBoard(boardConfig(ZEL_DMD_07));
  // Constructing the adapter alone, with no open, makes the RunningLog folder and starts glog
  // writing there.
  ZelAdapter adapter;
  ASSERT_TRUE(std::filesystem::is_directory("RunningLog"));
  LOG(INFO) << "record that must be on disk now";
  bool found = false;
  for (const auto &entry : std::filesystem::directory_iterator("RunningLog")) {
    const std::string name = entry.path().filename().string();
    // Skips symlinks, so each log file is read only once.
    if (name.rfind("Running_log__", 0) != 0 || entry.is_symlink()) continue;
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is read right after LOG(INFO) with no flush, which shows the record reached the
    // disk at once.
    found = found || text.find("record that must be on disk now") != std::string::npos;
    // Every matching log file holds the adapter's SDK version record.
    EXPECT_NE(text.find("SDK Version: 20131016"), std::string::npos);
  }
  EXPECT_TRUE(found);
  // A second adapter in the same process does not start glog again.
  ZelAdapter second;
}

TEST(AdapterOpen, RunningLogFolderThatCannotBeMadeIsTold) {
  const std::filesystem::path home = std::filesystem::current_path();
  const std::filesystem::path here = home / "log-folder-blocked";
  std::filesystem::create_directories(here);
  std::filesystem::current_path(here);
  // A file named RunningLog in a fresh working folder makes creating the folder fail with Not a
  // directory.
  std::ofstream("RunningLog") << "a file where the folder would be";
  testing::internal::CaptureStderr();
  { ZelAdapter adapter; }
  const std::string err = testing::internal::GetCapturedStderr();
  // Restores the working folder before any assertion, so a failed check cannot leave later tests
  // running in this folder.
  std::filesystem::current_path(home);
  EXPECT_NE(
      err.find("Trelvane: could not make the running log folder " + (here / "RunningLog").string() +
               ": Not a directory; the running log is not written\n"),
      std::string::npos)
      << err;
}

// A failed identification step frees the handle; the destructor frees
// nothing afterwards.
TEST(AdapterOpen, FailedInquiryFreesTheHandle) {
  struct Case {
    std::uint32_t skip;  // register replies that pass before the failing one
    const char *text;
  };
  for (const Case &c :
       {Case{0, "\n  Get FPGA version fail.\n"}, Case{1, "\n\n  Get DMD type fail.\n"}}) {
    SCOPED_TRACE(c.text);
    auto board = useBoard(boardConfig(ZEL_DMD_07));
    sim::Fault fault;
    fault.endpoint = ZEL_EP_IN;
    fault.skip = c.skip;
    board->injectFault(fault);
    Capture capture;
    {
      ZelAdapter adapter;
      EXPECT_FALSE(adapter.openDevice());
      // The handle is freed as soon as an inquiry fails, so the destructor at the end of the scope
      // has nothing to free.
      EXPECT_FALSE(adapter.holdsHandle());
      EXPECT_EQ(adapter.deviceOpen(), 0);
    }
    Output o = capture.finish();
    EXPECT_TRUE(o.printed(c.text));
    // The open stops at the failed step, before the RAM size is read and printed.
    EXPECT_FALSE(o.printed("RAM size"));
  }
}

TEST(AdapterOpen, NoBoardFailsWithoutText) {
  // With no board on the bus the open fails, holds no handle and prints only a line break.
  sim::Bus::instance().clear();
  ZelAdapter adapter;
  Capture capture;
  EXPECT_FALSE(adapter.openDevice());
  EXPECT_FALSE(adapter.holdsHandle());
  EXPECT_EQ(capture.finish().out, "\n");
}

// Every operation that needs an open board refuses on a closed adapter with
// its text and its refusal value.
TEST(AdapterOpen, ClosedAdapterRefuses) {
  sim::Bus::instance().clear();
  // There is no board on the bus and no open, so every call below meets the closed-adapter check.
  ZelAdapter a;
  std::uint32_t word = 0;
  struct Case {
    const char *name;
    // Operations that return nothing are wrapped to return 0, so every case compares one value;
    // the refusal values are 0, ZEL_E_FAIL or 0xFF, as each case lists.
    std::function<std::uint64_t()> call;
    std::uint64_t refusal;
    std::string out;
    // Only setImageFiles, selectImagesByPattern and setInputTrigger also write a log record when
    // they refuse.
    bool logged;
  };
  const std::string open(kOpenFirst);
  const std::vector<Case> cases = {
      {"setImageFiles",
       [&] {
         a.setImageFiles({"a.bmp"});
         return 0;
       },
       0, open, true},
      {"initAndDownload", [&] { return a.initAndDownload(5000, 0, 1, 0, 0); }, 0,
       "\n  Please open the device first . \n ", false},
      {"initDevice", [&] { return a.initDevice(5000, 0, 1, 0, 0); }, 0, open, false},
      {"readRamSize", [&] { return a.readRamSize(); }, 0, open, false},
      {"selectImagesByPattern",
       [&] {
         a.selectImagesByPattern("*.bmp");
         return 0;
       },
       0, open, true},
      {"stopDisplay",
       [&] {
         a.stopDisplay();
         return 0;
       },
       0, open, false},
      {"triggerNext", [&] { return a.triggerNext(); }, ZEL_E_FAIL, open, false},
      {"getPwmDutyCycle", [&] { return a.getPwmDutyCycle(&word); }, ZEL_E_FAIL, open, false},
      {"setInputTrigger", [&] { return a.setInputTrigger(0, 0); }, ZEL_E_FAIL, open, true},
      {"setOutputTrigger", [&] { return a.setOutputTrigger(0, 0); }, ZEL_E_FAIL, open, false},
      {"setNsFlip", [&] { return a.setNsFlip(1); }, ZEL_E_FAIL, "\n" + open, false},
      {"setCompareData", [&] { return a.setCompareData(1); }, ZEL_E_FAIL, "\n" + open, false},
      {"setPwmDutyCycle", [&] { return a.setPwmDutyCycle(50); }, ZEL_E_FAIL, open, false},
      {"setLed", [&] { return a.setLed(1); }, ZEL_E_FAIL, open, false},
      {"setGpio", [&] { return a.setGpio(1); }, ZEL_E_FAIL, open, false},
      {"getGpio", [&] { return a.getGpio(&word); }, ZEL_E_FAIL, open, false},
      {"setPwmChip", [&] { return a.setPwmChip(1); }, 0, open, false},
      {"getPwmChip", [&] { return a.getPwmChip(); }, 0xFF, open, false},
      {"setLedPort",
       [&] {
         a.setLedPort(1);
         return 0;
       },
       0, open, false},
      {"getLedPort", [&] { return a.getLedPort(); }, 0xFF, open, false},
      {"readGyroscope", [&] { return a.readGyroscope(0x0F, 1); }, ZEL_E_FAIL, open, false},
      {"accelerometerSelfTest",
       [&] {
         a.accelerometerSelfTest();
         return 0;
       },
       0, open, false},
      {"adcSelectChannel",
       [&] {
         a.adcSelectChannel(1);
         return 0;
       },
       0, open, false},
      {"adcRead", [&] { return a.adcRead(1); }, ZEL_E_FAIL, open, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Capture capture;
    EXPECT_EQ(c.call(), c.refusal);
    Output o = capture.finish();
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.log.empty(), !c.logged);
  }
  // The refused calls changed no state: no image list was stored and no trigger set-up entered the
  // history.
  EXPECT_TRUE(a.imageFiles().empty());
  EXPECT_TRUE(a.triggerHistory().empty());
}

// Without a handle the operations that do not test for an open board hand
// the library a null handle, which it refuses, instead of the "no handle"
// value.
TEST(AdapterOpen, WithoutHandleTheLibraryRefuses) {
  sim::Bus::instance().clear();
  ZelAdapter a;
  Capture capture;
  a.resetDevice();
  a.startDisplay();
  a.readControlRegister();
  std::uint8_t value = 0;
  EXPECT_FALSE(a.accelReadRegister(0x0F, &value));
  EXPECT_FALSE(a.setTriggerExtension(0, 0, 20, 1));  // active time 0: refused
  // Reset and start report through their printed failure lines, and the accelerometer read through
  // its false result.
  Output o = capture.finish();
  EXPECT_TRUE(o.printed("\n\t Reset device\t ----- fail.\n"));
  EXPECT_TRUE(o.printed("               ------- Start dmd fail.\n\n\n"));
}

// The I2C primitives report only the two I2C result codes; any other error
// counts as done.
using AdapterI2c = OpenAdapterSuite;

TEST_F(AdapterI2c, ExecuteReportsOnlyTheI2cCodes) {
  // These are the printed texts of the two I2C result codes; every other outcome prints nothing.
  const std::string busy = "  \n\n I2C Bus busy . \n";
  const std::string failed =
      "  \n\n I2C operate failed.  Perhaps i2c chip does not exist or the chip address is not "
      "right. \n\n ";
  auto fpga = sim::fpgaModel(*s_board);
  struct Case {
    const char *name;
    std::function<void()> arrange;
    bool result;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"bus busy", [&] { fpga->i2c().holdBus(true); }, false, busy},
      {"no chip", [] {}, false, failed},
      {"transfer error",
       [&] {
         sim::Fault f;
         f.endpoint = ZEL_EP_IN;
         s_board->injectFault(f);
       },
       true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case arranges one condition: the bus held busy, no chip answering at 0x11, or a failed
    // IN transfer, which still counts as done.
    c.arrange();
    I2cOperation op{1, 1, 0x11, 0, 0, 0};  // nothing answers at 0x11
    Capture capture;
    EXPECT_EQ(s_adapter->i2cExecute(&op), c.result);
    EXPECT_EQ(capture.finish().out, c.out);
    // Undoes every possible arrangement, not only this case's, so the next case starts from an
    // idle bus with no fault and no queued reply.
    fpga->i2c().holdBus(false);
    s_board->clearFaults();
    s_board->clearIn();  // the reply whose transfer failed
  }
}

TEST_F(AdapterI2c, ControlWordPacksTheOperation) {
  auto fpga = sim::fpgaModel(*s_board);
  const auto before = fpga->i2c().transactions().size();
  // The low bytes 0x01, 0x03, 0x30 and 0x20 become read, count 3, address 0x30 and register 0x20;
  // the higher bytes are dropped.
  I2cOperation op{0x101, 0x203, 0x330, 0x20, 0, 0};  // only each field's low byte counts
  std::uint32_t data = 0x57;
  EXPECT_EQ(s_adapter->i2cWriteData(&data), ZEL_OK);
  EXPECT_TRUE(s_adapter->i2cExecute(&op));
  const auto log = fpga->i2c().transactions();
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_EQ(log.back().address, 0x30);
  EXPECT_EQ(log.back().read, true);
  EXPECT_EQ(log.back().reg, 0x20);
  EXPECT_EQ(log.back().count, 3);
  // The control word packs address 0x30 in bits 24-31, register 0x20 in bits 16-23, count 3 in
  // bits 8-15 and read flag 1 in bits 0-7, which gives 0x30200301.
  EXPECT_EQ(writesTo(*s_board, ZEL_REG_I2C_CTRL).back(), 0x30200301u);
}

}  // namespace
}  // namespace dmdtest
