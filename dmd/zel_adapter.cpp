// ZelAdapter: construction, the state it reports, opening and closing the
// board, and the I2C primitives that the memory size and the peripherals use.
#include "zel_adapter.h"

#include <glog/logging.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "sleep.h"
#include "spd_size.h"
#include "zel_adapter_texts.h"

using namespace zel_adapter;

namespace zel_adapter {

// Writes the text as one INFO record of the glog running log, which startRunningLog points at the
// RunningLog folder.
void logRecord(const char *text) {
  LOG(INFO) << text;
}

// Maps the four InputTrigger values to printable names. Any other value gives null, and
// setInputTrigger and initDeviceLocked then skip the report.
const char *inputTriggerName(int input) {
  switch (input) {
    case InputTrigger::SINGLE_FRAME:
      return "SINGLE_FRAME";
    case InputTrigger::FRAME:
      return "FRAME";
    case InputTrigger::FRAME_AND_AUTOSTOP:
      return "FRAME and AUTOSTOP";
    case InputTrigger::LOOP:
      return "LOOP";
    default:
      return nullptr;
  }
}

}  // namespace zel_adapter

namespace {

// Printed by i2cControl on a busy bus or a failed transfer, so every I2C step reports its own
// failure.
const char kI2cBusy[] = "  \n\n I2C Bus busy . \n";
const char kI2cFailed[] =
    "  \n\n I2C operate failed.  Perhaps i2c chip does not exist or the chip address is not "
    "right. \n\n ";

// readRamSizeLocked uses the first of these only when the board's DMD type is ZEL_DMD_095. Every
// other type, including an unknown one, uses the second.
constexpr std::uint8_t kSpdAddressDdr3 = 0xA7;
constexpr std::uint8_t kSpdAddressDdr2 = 0xA5;
// All-ones pointer value that marks "no handle held". It is kept apart from null, and handle()
// turns it into null before any library call.
const ZelDevHandle kNoHandle = reinterpret_cast<ZelDevHandle>(~std::uintptr_t{0});

// An I2C control call; a busy bus or a failed transfer is said on standard
// output.
ZelResult i2cControl(ZelDevHandle handle, std::uint32_t code, std::uint32_t *word) {
  // The library's result is returned unchanged; only the two I2C errors add a message.
  const ZelResult r = ZelDevControl(handle, code, word);
  if (r == ZEL_E_I2C_BUSY) std::printf("%s", kI2cBusy);
  if (r == ZEL_E_I2C_FAILED) std::printf("%s", kI2cFailed);
  return r;
}

// glog does not make the folder, and where it is missing says only "No such
// file or directory": say which folder could not be made, and why.
void makeRunningLogFolder() {
  // The error_code overload does not throw. A folder that already exists leaves ec clear, so the
  // function returns quietly.
  std::error_code ec;
  std::filesystem::create_directories("RunningLog", ec);
  if (!ec) return;
  // When absolute() fails as well, the message names the relative folder instead.
  std::error_code unknown;  // a working folder that is gone has no absolute path
  const std::filesystem::path where = std::filesystem::absolute("RunningLog", unknown);
  std::fprintf(stderr,
               "Trelvane: could not make the running log folder %s: %s; the running log is not "
               "written\n",
               unknown ? "RunningLog" : where.c_str(), ec.message().c_str());
  std::fflush(stderr);
}

// Starts glog once per process: a second InitGoogleLogging aborts. Every
// record reaches the file at once, so a crash or a kill loses none.
void startRunningLog() {
  // The folder is made on every construction, outside call_once, so a folder removed between two
  // adapters is made again.
  makeRunningLogFolder();
  static std::once_flag once;
  std::call_once(once, [] {
    // A program that already started glog elsewhere keeps that start; calling InitGoogleLogging a
    // second time would abort.
    if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging("Running_log");
    FLAGS_logbufsecs = 0;
    // glog adds its own file-name parts to this base, so the log files land inside RunningLog with
    // names starting "Running_log__".
    const std::string base = (std::filesystem::path("RunningLog") / "Running_log__").string();
    google::SetLogDestination(google::GLOG_INFO, base.c_str());
  });
}

}  // namespace

// The running log starts before the first reportLog, so the program-start record reaches the file.
// The work buffer is value-initialised to zeros.
ZelAdapter::ZelAdapter() : m_handle(kNoHandle), m_workBuffer(new std::uint8_t[kWorkBufferSize]()) {
  std::printf("\n\n Initialing Google Log ......   \n\n");
  startRunningLog();
  reportLog(kProgramStart);
  report(kSdkVersion);
}

// Takes the lock so that freeing the handle cannot overlap an operation still running on another
// thread.
ZelAdapter::~ZelAdapter() {
  const auto lock = serialise();
  closeDeviceLocked();
}

// Returns an owning lock. Each caller keeps it in a local `lock`, so the mutex is held until that
// caller returns.
std::unique_lock<std::mutex> ZelAdapter::serialise() {
  return std::unique_lock<std::mutex>(m_mutex);
}

// These const readers lock m_mutex themselves, which m_mutex being mutable allows, because
// serialise() is not const.
bool ZelAdapter::holdsHandle() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_handle != kNoHandle;
}

int ZelAdapter::deviceOpen() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_deviceOpen;
}

int ZelAdapter::imageCount() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_imageCount;
}

SophistcateTrigger ZelAdapter::currentTrigger() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_currentTrigger;
}

std::vector<SophistcateTrigger> ZelAdapter::triggerHistory() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_triggerHistory;
}

bool ZelAdapter::imagesDownloaded() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_imagesDownloaded;
}

// The library is never handed the "no handle" value: without a handle it
// gets a null one, which it refuses.
ZelDevHandle ZelAdapter::handle() const {
  return m_handle == kNoHandle ? nullptr : m_handle;
}

// Returns true, after printing, when m_deviceOpen is 0. Every caller returns at once on true.
bool ZelAdapter::refuseClosed() {
  if (m_deviceOpen != 0) return false;
  reportOut(kOpenFirst);
  return true;
}

// ---------------------------------------------------------------- device open

void ZelAdapter::closeDevice() {
  const auto lock = serialise();
  closeDeviceLocked();
}

void ZelAdapter::closeDeviceLocked() {
  if (m_handle == kNoHandle) return;  // freeing twice would hand the library a dead handle
  // The member is cleared before ZelDevFree, so no later call can pass the freed handle.
  // m_deviceOpen is left for the caller to set.
  ZelDevHandle kept = m_handle;
  m_handle = kNoHandle;
  ZelDevFree(kept);
}

// The order of steps is: allocate, download firmware if the board has none, read the FPGA version
// and the DMD type, size the memory, reset the device and then the DMD, and read the active time.
// A board already open returns true without repeating any step.
bool ZelAdapter::openDevice() {
  const auto lock = serialise();
  std::printf("\n");
  if (m_deviceOpen == 1) return true;
  // A handle left by an earlier attempt (a blank board whose download or
  // reopen failed) is released before a new one is allocated.
  if (m_handle != kNoHandle) closeDeviceLocked();

  std::uint8_t hasFirmware = 0;
  ZelDevHandle allocated = nullptr;
  // On failure no handle is held: the earlier one was released above.
  if (ZelDevAlloc(0, &allocated, &hasFirmware) != ZEL_OK) {
    m_handle = kNoHandle;
    return false;
  }
  m_handle = allocated;

  // hasFirmware 1 means the board is ready. Any other value goes through firmware download and
  // DevReAlloc. If either fails, m_deviceOpen stays 0 while the handle is kept, and the next
  // openDevice releases it.
  if (hasFirmware == 1) {
    m_deviceOpen = 1;
    report(kLoadZelDevice);
  } else {
    m_deviceOpen = 0;
    report(kLoadRawDevice);
    report(kFirmwareStart);
    if (!ZelDownloadFirmWare(handle(), 0)) {
      report(kFirmwareFailed);
      return false;
    }
    // Counts each successful firmware download, even one whose reopen then fails.
    ++m_firmwareDownloads;
    report(kFirmwareDone);
    if (!DevReAlloc(handle())) {
      report(kReloadFailed);
      return false;
    }
    report(kReloadDone);
    m_deviceOpen = 1;
  }

  std::printf("\n\n");
  printFirmwareVersionLocked();

  std::uint32_t fpgaVersion = 0;
  // Only the two inquiry failures close the handle. Failures after them (memory size, resets,
  // active time) return false with the board still marked open.
  if (ZelDevInquire(handle(), ZEL_INQ_FPGA_VERSION, &fpgaVersion) != ZEL_OK) {
    report(kFpgaVersionFailed);
    closeDeviceLocked();
    m_deviceOpen = 0;
    return false;
  }
  report(kFpgaVersion, fpgaVersion);

  if (ZelDevInquire(handle(), ZEL_INQ_DMD_TYPE, &m_settings.dmdType) != ZEL_OK) {
    report(kDmdTypeFailed);
    closeDeviceLocked();
    m_deviceOpen = 0;
    return false;
  }
  // An unknown type leaves m_knownDmdType at its earlier value, which is 0 before any known type.
  // m_settings.dmdType still holds the raw word.
  switch (m_settings.dmdType) {
    case ZEL_DMD_095:
      report(kDmdType095);
      m_knownDmdType = ZEL_DMD_095;
      break;
    case ZEL_DMD_07:
      report(kDmdType07);
      m_knownDmdType = ZEL_DMD_07;
      break;
    case ZEL_DMD_055:
      report(kDmdType055);
      m_knownDmdType = ZEL_DMD_055;
      break;
    default:
      report(kDmdTypeUnknown);
      break;
  }

  // m_deviceOpen is already 1 here, so refuseClosed passes. A memory that reads as 0 ends the open
  // with false.
  if (!readRamSizeLocked()) return false;

  std::printf("\n  Reset device \n");
  std::uint32_t param2 = 0;
  if (ZelDevControl(handle(), ZEL_CTL_RESET_DEVICE, &param2) != ZEL_OK) {
    report(kOpenResetDeviceFailed);
    return false;
  }
  report(kOpenResetDeviceDone);
  // Each reset is followed by 100 ms of waiting before the next control call.
  platform::sleepMs(100);

  std::printf("\n  Reset dmd \n");
  param2 = 0;
  if (ZelDevControl(handle(), ZEL_CTL_RESET_DMD, &param2) != ZEL_OK) {
    report(kOpenResetDmdFailed);
    return false;
  }
  report(kOpenResetDmdDone);
  platform::sleepMs(100);

  param2 = 0;
  // The board's active time bounds setTriggerExtension and is replaced by setFrequencyLocked.
  if (ZelDevControl(handle(), ZEL_CTL_GET_ACTIVE_TIME, &param2) != ZEL_OK) return false;
  m_activeTime = param2;
  std::printf(" \n  *****************************************");
  return true;
}

// Only marks the board closed. The handle is kept until the next openDevice or closeDevice
// releases it.
void ZelAdapter::onDeviceDetached() {
  const auto lock = serialise();
  m_deviceOpen = 0;
  report(kDetached);
}

void ZelAdapter::printFirmwareVersion() {
  const auto lock = serialise();
  printFirmwareVersionLocked();
}

void ZelAdapter::printFirmwareVersionLocked() {
  std::uint8_t buffer[30] = {};
  GetFWversion(buffer);
  char text[16] = {};
  // Keeps the even-indexed bytes of the 30-byte buffer: 15 characters, with text[15] staying 0 as
  // the terminator.
  for (int i = 0; i < 15; ++i) text[i] = static_cast<char>(buffer[2 * i]);
  reportOut(kFirmwareVersion);
  for (int i = 0; i < 15; ++i) std::printf("%c", text[i]);
  std::printf("\n");
  reportLog(kFirmwareVersion, text);
}

bool ZelAdapter::readRamSize() {
  const auto lock = serialise();
  return readRamSizeLocked();
}

bool ZelAdapter::readRamSizeLocked() {
  if (refuseClosed()) return false;

  // Reads the 18 SPD bytes one at a time, each as a one-byte I2C read of register i. The results
  // of the two calls are not checked; readData starts at 0 and its low byte is taken.
  std::uint8_t spd[kSpdSizeBytes] = {};
  const std::uint32_t address = m_knownDmdType == ZEL_DMD_095 ? kSpdAddressDdr3 : kSpdAddressDdr2;
  for (std::uint32_t i = 0; i < kSpdSizeBytes; ++i) {
    I2cOperation op{1, 1, address, i, 0, 0};
    i2cExecuteLocked(&op);
    i2cReadDataLocked(&op.readData);
    spd[i] = static_cast<std::uint8_t>(op.readData & 0xFF);
  }

  // For example, a 2 GB module gives 2048 MB and m_ramSize 2147483648. A module of 4 GB or more is
  // capped rather than wrapping.
  const float size = spdSizeGb(m_knownDmdType, spd);
  const int mbytes = spdSizeMb(size);
  reportOut(kRamSize, double(size), mbytes);
  reportLog(kRamSize, mbytes);
  m_ramSize = spdRamBytes(size);
  // A zero size, from an unknown DMD type or an unreadable module, fails here. initAndDownload
  // also refuses while m_ramSize is 0.
  if (m_ramSize == 0) {
    report(kNoMemory);
    return false;
  }
  return true;
}

bool ZelAdapter::i2cExecute(const I2cOperation *operation) {
  const auto lock = serialise();
  return i2cExecuteLocked(operation);
}

bool ZelAdapter::i2cExecuteLocked(const I2cOperation *operation) {
  // Packs one byte per field: bits 0-7 rw, 8-15 count, 16-23 register, 24-31 address. For example,
  // rw 1, count 1, register 5 and address 0x50 give 0x50050101.
  std::uint32_t word = (operation->rw & 0xFF) | (operation->count & 0xFF) << 8 |
                       (operation->chipRegister & 0xFF) << 16 |
                       (operation->chipAddress & 0xFF) << 24;
  const ZelResult r = i2cControl(handle(), ZEL_CTL_I2C_CTRL, &word);
  // Only the busy and failed results make this false; any other result of the control call counts
  // as done.
  return r != ZEL_E_I2C_BUSY && r != ZEL_E_I2C_FAILED;
}

ZelResult ZelAdapter::i2cReadData(std::uint32_t *data) {
  const auto lock = serialise();
  return i2cReadDataLocked(data);
}

ZelResult ZelAdapter::i2cReadDataLocked(std::uint32_t *data) {
  // Data words pass through i2cControl as well, so their I2C errors are printed too.
  return i2cControl(handle(), ZEL_CTL_I2C_READ, data);
}

ZelResult ZelAdapter::i2cWriteData(std::uint32_t *data) {
  const auto lock = serialise();
  return i2cWriteDataLocked(data);
}

ZelResult ZelAdapter::i2cWriteDataLocked(std::uint32_t *data) {
  return i2cControl(handle(), ZEL_CTL_I2C_WRITE, data);
}
