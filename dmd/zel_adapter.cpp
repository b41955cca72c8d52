#include "zel_adapter.h"

#include <glog/logging.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <new>
#include <system_error>

#include "dir_list.h"
#include "path_utils.h"
#include "sleep.h"
#include "spd_size.h"

namespace {

const char kOpenFirst[] = "\n\n\n Please open the device first . \n";
const char kI2cBusy[] = "  \n\n I2C Bus busy . \n";
const char kI2cFailed[] =
    "  \n\n I2C operate failed.  Perhaps i2c chip does not exist or the chip address is not "
    "right. \n\n ";
const char kSeparator[] = "\n       ``````````````  \n";
const char kRule[] = "\n   _____________________________________\n";
const char kCantAlloc[] = "\n\n\n  *** Can't alloc memory !!! *** \n\n\n";

constexpr std::uint8_t kSpdAddressDdr3 = 0xA7;
constexpr std::uint8_t kSpdAddressDdr2 = 0xA5;
const ZelDevHandle kNoHandle = reinterpret_cast<ZelDevHandle>(~std::uintptr_t{0});

// The same text on standard output and in the log.
void report(const char *text) {
  std::printf("%s", text);
  LOG(INFO) << text;
}

void report(const char *out, const char *log) {
  std::printf("%s", out);
  LOG(INFO) << log;
}

// An I2C control call; a busy bus or a failed transfer is said on standard
// output.
ZelResult i2cControl(ZelDevHandle handle, std::uint32_t code, std::uint32_t *word) {
  const ZelResult r = ZelDevControl(handle, code, word);
  if (r == ZEL_E_I2C_BUSY) std::printf("%s", kI2cBusy);
  if (r == ZEL_E_I2C_FAILED) std::printf("%s", kI2cFailed);
  return r;
}

float mib(double bytes) {
  return static_cast<float>(bytes / 1048576.0);
}

// Starts glog once per process: a second InitGoogleLogging aborts. Every
// record reaches the file at once, so a crash or a kill loses none.
void startRunningLog() {
  std::error_code ec;
  std::filesystem::create_directories("RunningLog", ec);  // glog does not create it
  static std::once_flag once;
  std::call_once(once, [] {
    if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging("Running_log");
    FLAGS_logbufsecs = 0;
    const std::string base = (std::filesystem::path("RunningLog") / "Running_log__").string();
    google::SetLogDestination(google::GLOG_INFO, base.c_str());
  });
}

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

// The top `gray` bits of a pixel: 16 bits wide from 9 planes on.
std::uint32_t grayMask(std::uint32_t gray) {
  if (gray >= 1 && gray <= 8) return (0xFF00u >> gray) & 0xFFu;
  if (gray >= 9 && gray <= 16) return (0xFFFF0000u >> gray) & 0xFFFFu;
  return 0;
}

constexpr char kPathSeparator = std::filesystem::path::preferred_separator;

// The pattern split at its last separator: the folder to search (empty for
// the working directory) and the folder part that listed names get.
struct SearchPattern {
  std::string folder;
  std::string prefix;
  std::string names;
};

SearchPattern splitPattern(const std::string &pattern) {
  const char *sep = FindLastPathSeparator(pattern.c_str());
  if (sep == nullptr) return {std::string(), std::string(), pattern};
  const std::size_t at = static_cast<std::size_t>(sep - pattern.c_str());
  std::string folder = pattern.substr(0, at);
  std::string prefix = folder + kPathSeparator;
  if (folder.empty()) folder = std::string(1, kPathSeparator);  // the root
  return {folder, prefix, pattern.substr(at + 1)};
}

}  // namespace

ZelAdapter::ZelAdapter() : m_handle(kNoHandle), m_workBuffer(new std::uint8_t[kWorkBufferSize]()) {
  std::printf("\n\n Initialing Google Log ......   \n\n");
  startRunningLog();
  std::printf("\n\n SDK Version: 20131016 \n\n");
  LOG(INFO) << "\n\n Program Start: \n\n ";
  LOG(INFO) << "\n\n SDK Version: 20131016 \n\n ";
}

ZelAdapter::~ZelAdapter() {
  if (holdsHandle()) closeDevice();
}

bool ZelAdapter::holdsHandle() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_handle != kNoHandle;
}

int ZelAdapter::deviceOpen() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_deviceOpen;
}

int ZelAdapter::imageCount() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_imageCount;
}

SophistcateTrigger ZelAdapter::currentTrigger() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_currentTrigger;
}

std::vector<SophistcateTrigger> ZelAdapter::triggerHistory() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_triggerHistory;
}

bool ZelAdapter::imagesDownloaded() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_imagesDownloaded;
}

// The library is never handed the "no handle" value: without a handle it
// gets a null one, which it refuses.
ZelDevHandle ZelAdapter::handle() const {
  return m_handle == kNoHandle ? nullptr : m_handle;
}

bool ZelAdapter::refuseClosed() {
  if (m_deviceOpen != 0) return false;
  std::printf("%s", kOpenFirst);
  return true;
}

// ---------------------------------------------------------------- device open

void ZelAdapter::closeDevice() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_handle == kNoHandle) return;  // freeing twice would hand the library a dead handle
  ZelDevHandle kept = m_handle;
  m_handle = kNoHandle;
  ZelDevFree(kept);
}

bool ZelAdapter::openDevice() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::printf("\n");
  if (m_deviceOpen == 1) return true;
  // A handle left by an earlier attempt (a blank board whose download or
  // reopen failed) is released before a new one is allocated.
  if (m_handle != kNoHandle) closeDevice();

  std::uint8_t bFWBeDown = 0;
  ZelDevHandle allocated = nullptr;
  if (ZelDevAlloc(0, &allocated, &bFWBeDown) != ZEL_OK) {
    m_handle = kNoHandle;
    return false;
  }
  m_handle = allocated;

  if (bFWBeDown == 1) {
    m_deviceOpen = 1;
    report("\n\n  Load ZEL device success.\n\n");
  } else {
    m_deviceOpen = 0;
    report("\n\n  Load RAW device success.\n\n");
    report("\n  Start download Firmware :  \n", "\n\n  Start download Firmware :  \n\n");
    if (!ZelDownloadFirmWare(handle(), 0)) {
      report("\n  Download Firmware fail.\n\n", "\n\n  Download Firmware fail.\n\n");
      return false;
    }
    ++m_firmwareDownloads;
    report("\n  Download Firmware success.\n\n", "\n\n  Download Firmware success.\n\n");
    if (!DevReAlloc(handle())) {
      report("\n  ReLoad ZEL device fail.\n", "\n\n  ReLoad ZEL device fail.\n\n");
      return false;
    }
    report("\n  ReLoad ZEL device success.\n ", "\n\n  ReLoad ZEL device success.\n\n ");
    m_deviceOpen = 1;
  }

  std::printf("\n\n");
  printFirmwareVersion();

  std::uint32_t FpgaVer = 0;
  if (ZelDevInquire(handle(), ZEL_INQ_FPGA_VERSION, &FpgaVer) != ZEL_OK) {
    report("\n  Get FPGA version fail.\n", "\n\n  Get FPGA version fail.\n");
    closeDevice();
    m_deviceOpen = 0;
    return false;
  }
  std::printf("\n  Get FPGA version:  %x \n ", FpgaVer);
  LOG(INFO) << "\n\n  Get FPGA version: " << FpgaVer << "\n\n";

  if (ZelDevInquire(handle(), ZEL_INQ_DMD_TYPE, &m_settings.dmdType) != ZEL_OK) {
    report("\n\n  Get DMD type fail.\n");
    closeDevice();
    m_deviceOpen = 0;
    return false;
  }
  switch (m_settings.dmdType) {
    case ZEL_DMD_095:
      report("\n  Get DMD type : .95 \n ", "\n\n  Get DMD type : .95 \n\n ");
      m_knownDmdType = ZEL_DMD_095;
      break;
    case ZEL_DMD_07:
      report("\n  Get DMD type : .7 \n ", "\n\n  Get DMD type : .7 \n\n");
      m_knownDmdType = ZEL_DMD_07;
      break;
    case ZEL_DMD_055:
      report("\n  Get DMD type : .55 \n ", "\n\n  Get DMD type : .55 \n\n");
      m_knownDmdType = ZEL_DMD_055;
      break;
    default:
      report("\n Warning! Can't get DMD type, please check if it attached to the board. \n ",
             "\n\n Warning! Can't get DMD type, please check if it attached to the board. \n\n ");
      break;
  }

  if (!readRamSize()) return false;

  std::printf("\n  Reset device \n");
  std::uint32_t param2 = 0;
  if (ZelDevControl(handle(), ZEL_CTL_RESET_DEVICE, &param2) != ZEL_OK) {
    report("\n\t\t ----- fail.\n", "\n\n  Reset device ----- fail . \n\n");
    return false;
  }
  report("\n\t\t ----- success.\n", "\n\n  Reset device ----- success. \n\n");
  platform::sleepMs(100);

  std::printf("\n  Reset dmd \n");
  param2 = 0;
  if (ZelDevControl(handle(), ZEL_CTL_RESET_DMD, &param2) != ZEL_OK) {
    report("\n\t\t ----- fail.\n", "\n\n  Reset dmd ----- fail . \n\n");
    return false;
  }
  report("\n\t\t ----- success.\n", "\n\n  Reset dmd ----- success . \n\n");
  platform::sleepMs(100);

  param2 = 0;
  if (ZelDevControl(handle(), ZEL_CTL_GET_ACTIVE_TIME, &param2) != ZEL_OK) return false;
  m_activeTime = param2;
  std::printf(" \n  *****************************************");
  return true;
}

void ZelAdapter::onDeviceDetached() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_deviceOpen = 0;
  report("\n\n  Device unattached ! \n\n\n");
}

void ZelAdapter::printFirmwareVersion() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::uint8_t buffer[30] = {};
  GetFWversion(buffer);
  char text[16] = {};
  for (int i = 0; i < 15; ++i) text[i] = static_cast<char>(buffer[2 * i]);
  std::printf("\n\n  Firmware Version:   ");
  for (int i = 0; i < 15; ++i) std::printf("%c", text[i]);
  std::printf("\n");
  LOG(INFO) << "\n\n  Firmware Version:  " << text << " \n ";
}

bool ZelAdapter::readRamSize() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (refuseClosed()) return false;

  std::uint8_t spd[kSpdSizeBytes] = {};
  const std::uint32_t address = m_knownDmdType == ZEL_DMD_095 ? kSpdAddressDdr3 : kSpdAddressDdr2;
  for (std::uint32_t i = 0; i < kSpdSizeBytes; ++i) {
    I2cOperation op{1, 1, address, i, 0, 0};
    i2cExecute(&op);
    i2cReadData(&op.readData);
    spd[i] = static_cast<std::uint8_t>(op.readData & 0xFF);
  }

  const float size = spdSizeGb(m_knownDmdType, spd);
  const int mbytes = spdSizeMb(size);
  std::printf(" \n\n  RAM size :  %f GB  = %d MB \n ", double(size), mbytes);
  LOG(INFO) << " \n\n  RAM size : " << mbytes << "\n\n";
  m_ramSize = spdRamBytes(size);
  if (m_ramSize == 0) {
    report(" \n\n  Can't find Memory on the board ! \n ");
    return false;
  }
  return true;
}

bool ZelAdapter::i2cExecute(const I2cOperation *operation) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::uint32_t word = (operation->rw & 0xFF) | (operation->count & 0xFF) << 8 |
                       (operation->chipRegister & 0xFF) << 16 |
                       (operation->chipAddress & 0xFF) << 24;
  const ZelResult r = i2cControl(handle(), ZEL_CTL_I2C_CTRL, &word);
  return r != ZEL_E_I2C_BUSY && r != ZEL_E_I2C_FAILED;
}

ZelResult ZelAdapter::i2cReadData(std::uint32_t *data) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return i2cControl(handle(), ZEL_CTL_I2C_READ, data);
}

ZelResult ZelAdapter::i2cWriteData(std::uint32_t *data) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return i2cControl(handle(), ZEL_CTL_I2C_WRITE, data);
}

// ------------------------------------------------------- frame set-up, download

void ZelAdapter::setImageFiles(const std::vector<std::string> &files) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_deviceOpen == 0) {
    report(kOpenFirst);
    return;
  }
  std::printf("\n\n\n Select images to download: \n");
  std::printf("\n  Note: The download images number is limited by the DMD's RAM size ! \n");
  m_imageFiles = files;
  std::printf("\n  You have selected %d files \n ", static_cast<int>(m_imageFiles.size()));
  LOG(INFO) << "\n\n  You have selected " << m_imageFiles.size() << " files \n\n";
}

bool ZelAdapter::initAndDownload(int frameMargin, int frameInterval, int gray, int inputTrigger,
                                 int outputTrigger) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_deviceOpen == 0) {
    std::printf("\n  Please open the device first . \n ");
    return false;
  }
  if (m_ramSize == 0) {
    report(" \n\n  Can't find Memory on the board, wouldn't download image ! \n ");
    return false;
  }
  m_currentTrigger = {inputTrigger, frameMargin, frameInterval};
  m_triggerHistory.push_back(m_currentTrigger);
  if (!initDevice(frameMargin, frameInterval, gray, inputTrigger, outputTrigger)) {
    report("\n  Initialize Device Fail .\n ");
    return false;
  }
  if (!downloadImages()) return false;
  m_imagesDownloaded = true;
  return true;
}

bool ZelAdapter::initDevice(int frameMargin, int frameInterval, int gray, int inputTrigger,
                            int outputTrigger) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (refuseClosed()) return false;
  report("\n\n\n\n Let's Start \n", "\n\n\n\n Let's Start \n\n");
  if (m_imageFiles.empty()) {
    report("\n  Are you kidding? You havn't seleceted image files. \n");
    return false;
  }
  report("\n\n  Init device \n", "\n\n  Init device \n\n");
  if (m_settings.dmdType == ZEL_DMD_NONE) {
    report("\n  There is NO DMD , it will does not continue ! \n");
    return false;
  }

  if (m_settings.dmdType == ZEL_DMD_095) {
    m_bitFrameSize = kPlaneSize095;
  } else if (m_settings.dmdType == ZEL_DMD_07 || m_settings.dmdType == ZEL_DMD_055) {
    m_bitFrameSize = kPlaneSize07;
  }
  std::printf("\n  BitFrameSize is 0D%d Bytes = 0X%X Bytes =  %5.2f KB =  %5.2f MB \n",
              m_bitFrameSize, static_cast<unsigned>(m_bitFrameSize),
              double(static_cast<float>(m_bitFrameSize) / 1024.0f), double(mib(m_bitFrameSize)));
  LOG(INFO) << "\n\n   BitFrameSize is " << m_bitFrameSize << "\n\n";

  m_settings.gray = static_cast<std::uint32_t>(gray);
  std::printf("\n  Gray : %X \n", static_cast<unsigned>(gray));
  LOG(INFO) << "\n\n  Gray :  " << gray << "\n\n";
  m_settings.frameMargin = static_cast<std::uint32_t>(frameMargin);
  std::printf("\n  Frame Margin : %d \n", frameMargin);
  LOG(INFO) << "\n\n  Frame Margin : " << frameMargin << "\n\n";
  m_settings.frameInterval = static_cast<std::uint32_t>(frameInterval);
  std::printf("\n  Frame Interval : %d \n", frameInterval);
  LOG(INFO) << "\n\n  Frame Interval :" << frameInterval << "\n\n";

  if (const char *name = inputTriggerName(inputTrigger)) {
    std::printf("\n  Input Trigger set:  %s \n", name);
    LOG(INFO) << "\n\n  Input Trigger set:  " << name << " \n\n";
  }
  if (outputTrigger == OutputTrigger::ALL_FRAMES || outputTrigger == OutputTrigger::SINGLE_FRAME) {
    report("\n  Output Trigger set  Enable \n", "\n\n   Output Trigger set  Enable \n\n");
  }
  m_settings.triggerMode = static_cast<std::uint32_t>(makeTriggerMode(inputTrigger, outputTrigger));

  if (applySettings(handle(), &m_settings) != ZEL_OK) {
    report("\n               ------- Init fail.\n\n ",
           "\n\n              ------- Init fail.\n\n  ");
    return false;
  }
  report("\n              ------- Init success.\n\n ",
         "\n\n               ------- Init success.\n\n ");
  return true;
}

ZelResult ZelAdapter::applySettings(ZelDevHandle handle, const DmdSettings *settings) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (settings == nullptr) return ZEL_E_INVALID_HANDLE;
  std::uint32_t gray = settings->gray;
  if (ZelDevControl(handle, ZEL_CTL_SET_GRAY, &gray) != ZEL_OK) {
    std::printf("\n\n\n Set gray ERROR! \n");
    return ZEL_E_GRAY;
  }
  std::uint32_t margin = settings->frameMargin;
  ZelResult r = ZelDevControl(handle, ZEL_CTL_SET_ACTIVE_TIME, &margin);
  if (r != ZEL_OK) {
    std::printf("\n\n\n Set OLD Active Time ERROR ! \n");
    return r;
  }
  std::uint32_t interval = settings->frameInterval;
  r = ZelDevControl(handle, ZEL_CTL_SET_BLANK_TIME, &interval);
  if (r != ZEL_OK) {
    std::printf("\n\n\n Set OLD Blank Time ERROR ! \n");
    return r;
  }
  if (!setFrequency(settings->gray, settings->frameMargin, settings->frameInterval)) {
    std::printf("\n\n\n Set New Frequency ERROR ! \n");
    return ZEL_E_FAIL;
  }
  std::uint32_t mode = settings->triggerMode;
  r = ZelDevControl(handle, ZEL_CTL_SET_TRIGGER_MODE, &mode);
  if (r != ZEL_OK) {
    std::printf("\n\n\n Set trigger mode ERROR ! \n");
    return r;
  }
  return ZEL_OK;
}

int ZelAdapter::makeTriggerMode(int inputTrigger, int outputTrigger) {
  return inputTrigger | 1 | outputTrigger;
}

bool ZelAdapter::setFrequency(std::uint32_t gray, std::uint32_t activeTime,
                              std::uint32_t blankTime) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_activeTime = activeTime;
  const int o = m_knownDmdType == ZEL_DMD_095 ? 43 : 30;
  const int s = o + 13;
  // Beyond 127 planes the float is infinite either way, and neither mode fits.
  const float k =
      static_cast<float>(std::pow(2.0, double(std::min<std::uint32_t>(gray, 127)))) - 1.0f;
  const float N = static_cast<float>(s) * k;
  if (static_cast<float>(activeTime) >= N &&
      (blankTime >= static_cast<std::uint32_t>(s) || blankTime == 0)) {
    std::printf("\n\n  Set Normal Mode !  \n\n");
  } else if (double(activeTime) >= 13.64 * double(k) && double(activeTime) <= double(N) &&
             double(blankTime) >= 3.0 * s) {
    report("\n\n  Set Fast clear Mode !  \n\n");
  } else {
    std::printf(
        "\n\n  Neither Mode ! \n\n  Improper ActiveTime / BlankTime setting !  \n  See the 'New "
        "function of VESK'DMD.doc 'for more detail !  \n\n\n\n\n\n\n\n");
    LOG(INFO) << "\n\n  Neither Mode !  \n\n";
    return false;
  }
  if (ZelDevNewFrequencySet(handle(), gray, activeTime, blankTime) != ZEL_OK) {
    std::printf(" Set Frequency Error ! ");
    LOG(INFO) << "\n\n  Set Frequency Error !  \n\n";
    return false;
  }
  return true;
}

bool ZelAdapter::downloadImages() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  report("\n\n\n  Calculating for downloading images :  \n",
         "\n\n\n  Calculating for downloading images :  \n\n");
  const std::uint64_t gray = m_settings.gray;
  const std::uint64_t convertedSize = std::uint64_t(std::uint32_t(m_bitFrameSize)) * gray;
  const bool padded = m_knownDmdType == ZEL_DMD_095;
  // F: one frame on the board; the padded rows make it larger than converted.
  const std::uint64_t frame = padded ? gray * kPaddedPlaneSize095 : convertedSize;

  int width = 0;
  int height = 0;
  if (m_settings.dmdType == ZEL_DMD_095) {
    width = 1920;
    height = 1080;
  } else if (m_settings.dmdType == ZEL_DMD_07 || m_settings.dmdType == ZEL_DMD_055) {
    width = 1024;
    height = 768;
  }
  std::printf("\n  Width: %d ; Height: %d \n", width, height);
  LOG(INFO) << "\n\n  Width :" << width << " Height: " << height << "\n\n";
  const std::uint32_t mask = grayMask(m_settings.gray);
  std::printf("\n  Bitmask: %X \n", mask);
  LOG(INFO) << "\n\n  Bitmask: " << mask << "\n\n";

  std::printf("\n   _____________________________________ \n");
  report("\n   Firstly, The black image prelude .  Add on 2013.09.25  \n",
         "\n\n\n Firstly, The black image prelude .  Add on 2013.09.25 \n\n");

  // Both buffers exist only while this runs, whichever way it ends.
  std::unique_ptr<std::uint8_t[]> converted;
  struct ReleaseBatch {
    std::unique_ptr<std::uint8_t[]> &buffer;
    ~ReleaseBatch() { buffer.reset(); }
  } releaseBatch{m_downloadBuffer};

  // A batch must stay addressable by the 32-bit transfer calls.
  const bool fits = frame * kBatchFrames <= 0xFFFFFFFFu;
  const std::uint32_t F = static_cast<std::uint32_t>(frame);

  if (fits) m_downloadBuffer.reset(new (std::nothrow) std::uint8_t[F]());
  if (!m_downloadBuffer) {
    report("\n\n\n  *** Can't alloc memory for The black image prelude !!! *** \n\n\n", kCantAlloc);
    return false;
  }
  if (loadFrames(0, F, 0, 0, F) != ZEL_OK) {
    report(" \n\n               ------- The black image prelude fail ! \n  ",
           " \n\n  The black image prelude fail ! \n\n  ");
    return false;
  }
  report(" \n\n               ------- The black image prelude OK !  \n  ",
         " \n\n  The black image prelude OK ! \n\n ");
  m_downloadBuffer.reset();

  std::printf("\n\n\n  OK , Let's download the real images:  \n");
  const std::uint32_t batchSize = F * kBatchFrames;
  // Not cleared here: each slot is written whole when a frame takes it, and
  // only filled slots are sent, so a short list touches only its own frames
  // of the buffer (clearing it all would cost 100 frames' worth of pages).
  m_downloadBuffer.reset(new (std::nothrow) std::uint8_t[batchSize]);
  if (!m_downloadBuffer) {
    report(kCantAlloc);
    return false;
  }
  std::printf("\n\n  You determine to download %5d pictures one time. \n\n", kBatchFrames);
  LOG(INFO) << "\n\n  You determine to download " << kBatchFrames << " pictures one time. \n\n";
  std::printf("  Alloc Memory for download : %10.5f M  \n", double(mib(batchSize)));
  m_imageCount = 0;
  report("\n  Convert image file to the format that proper for downloading \n ",
         "\n  Convert image file to the format that proper for downloading \n");

  const std::size_t convertedBytes = static_cast<std::size_t>(convertedSize);
  converted.reset(new (std::nothrow) std::uint8_t[convertedBytes]);  // cleared per file
  if (!converted) {
    report(kCantAlloc);
    return false;
  }

  std::uint32_t address = F;  // behind the prelude
  std::uint32_t loadNumber = 0;
  std::uint32_t n = 0;  // frames in the batch
  const std::uint8_t converterMask = static_cast<std::uint8_t>(mask & 0xFF);
  const std::uint32_t rows = static_cast<std::uint32_t>(gray) * 1080;
  for (const std::string &path : m_imageFiles) {
    // Cleared for every file: planes the converter does not write (more than
    // 8 planes) stay black instead of showing the previous file.
    std::memset(converted.get(), 0, convertedBytes);
    const bool ok =
        GetGrayBinFormat(path.c_str(), width, height, converterMask, converted.get()) != nullptr;
    // A file that cannot be converted keeps its slot as a black frame, so the
    // later frames stay where the caller's list puts them.
    ++n;
    std::uint8_t *slot = m_downloadBuffer.get() + std::size_t(n - 1) * F;
    if ((n - 1) % 50 == 0) std::printf(" \n  %5d  ", (n - 1) / 50 + 1);
    if (ok) {
      if (padded) {
        std::memset(slot, 0, F);  // the row padding
        for (std::uint32_t r = 0; r < rows; ++r)
          std::memcpy(slot + std::size_t(r) * 256 + 8, converted.get() + std::size_t(r) * 240, 240);
      } else {
        std::memcpy(slot, converted.get(), F);
      }
      std::printf(".");
    } else {
      std::memset(slot, 0, F);
      std::printf(" error! ");
    }
    if (n % 10 == 0) std::printf("  ");

    if (n == kBatchFrames) {
      if (loadFrames(address, batchSize, loadNumber, kBatchFrames, F) != ZEL_OK) {
        report(" Download fail ! ", " Download fail !  ");
        return false;
      }
      address += batchSize;
      ++loadNumber;
      n = 0;
    }
  }
  if (n > 0 && loadFrames(address, n * F, loadNumber, n, F) != ZEL_OK) return false;
  return true;
}

ZelResult ZelAdapter::loadFrames(std::uint32_t start, std::uint32_t size, std::uint32_t loadNumber,
                                 std::uint32_t pictures, std::uint32_t frameSize) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::printf("\n ");
  if (std::uint64_t(start) + size <= m_ramSize) {
    std::printf("\n   Download for the %4d time. \n", loadNumber + 1);
    std::printf("\n       Downloading:  \n");
    std::printf("\n       This time will download %4d pictures, the size is %5f MB \n", pictures,
                double(mib(size)));
    std::printf("\n       Download Start at %5f MB  \n", double(mib(start)));
    std::printf("%s", kSeparator);
    ZelResult r = ZelDevLoadFrame(handle(), m_downloadBuffer.get(), start, size);
    if (r != ZEL_OK) {
      report("\n       Load frames fail.\n");
      return r;
    }
    report("\n       Download frames success: \n", "\n       Load frames success.\n");
    m_imageCount += static_cast<int>(pictures);
    std::printf("         Have download %6d pictures\n", m_imageCount);
    std::printf("         The RAM remains %6f MB\n ", double(mib(m_ramSize - start - size)));
    std::printf("%s", kRule);
    return ZEL_OK;
  }

  // The frames run past the end of the board memory: load what fits.
  const std::uint32_t remain = start < m_ramSize ? m_ramSize - start : 0;
  std::printf(
      "\n  Warming : the image data to download is exceed the DDR RAM size , the download size "
      "will be truncated \n");
  std::printf("\n   Download for the %4d time, and the last time .\n", loadNumber + 1);
  report("\n       Downloading:  \n");
  std::printf(
      "\n       The remain RAM size %5f MB , which is only available for about %4d pictures, \n",
      double(remain / 1048576u), frameSize != 0 ? remain / frameSize : 0);
  std::printf("\n       Download Start at %5f MB  \n", double(mib(start)));
  std::printf("%s", kSeparator);
  if (ZelDevLoadFrame(handle(), m_downloadBuffer.get(), start, remain) != ZEL_OK) {
    report("\n       Load frames fail.\n");
    return ZEL_E_FAIL;
  }
  report("\n       Load frames success.\n");
  if (frameSize != 0) m_imageCount += static_cast<int>(remain / frameSize);
  std::printf("\n       Have download %6d pictures\n ", m_imageCount);
  std::printf("%s", kRule);
  return ZEL_E_TRUNCATED;
}

void ZelAdapter::selectImagesByPattern(const std::string &pattern) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_deviceOpen == 0) {
    report(kOpenFirst);
    return;
  }
  std::printf("\n\n\n Select images to download: \n");
  std::printf("\n  Note: The download images number is limited by the DMD's RAM size ! \n");
  m_imageFiles.clear();
  listFiles(pattern, m_imageFiles);
  std::printf("\n  You have selected %d files \n ", static_cast<int>(m_imageFiles.size()));
  LOG(INFO) << "\n\n  You have selected " << m_imageFiles.size() << " files \n\n";
  std::sort(m_imageFiles.begin(), m_imageFiles.end());
}

// Every matching entry is listed: the search never returns "." and "..", so
// nothing is dropped in their place.
void ZelAdapter::listFiles(const std::string &pattern, std::vector<std::string> &files) {
  const SearchPattern search = splitPattern(pattern);
  files.clear();
  for (const std::string &name : platform::listFolder(search.folder, search.names))
    files.push_back(search.prefix + name);
}

void ZelAdapter::listFilesWide(const std::string &pattern, std::vector<std::string> &files) {
  constexpr std::size_t kMaxWidePattern = 999;
  constexpr std::size_t kMaxName = 259;
  files.clear();
  // The pattern passes through its wide-character form (at most 999
  // characters) and each name comes back narrow (at most 259 bytes).
  std::mbstate_t state{};
  const char *src = pattern.c_str();
  std::wstring wide(kMaxWidePattern, L'\0');
  const std::size_t n = std::mbsrtowcs(wide.data(), &src, kMaxWidePattern, &state);
  if (n == static_cast<std::size_t>(-1)) return;
  wide.resize(n);
  std::string narrow(wide.size() * MB_LEN_MAX + 1, '\0');
  std::mbstate_t back{};
  const wchar_t *wsrc = wide.c_str();
  const std::size_t m = std::wcsrtombs(narrow.data(), &wsrc, narrow.size(), &back);
  if (m == static_cast<std::size_t>(-1)) return;
  narrow.resize(m);
  const SearchPattern search = splitPattern(narrow);
  for (std::string name : platform::listFolder(search.folder, search.names)) {
    if (name.size() > kMaxName) name.resize(kMaxName);
    files.push_back(name);
  }
}

// ------------------------------------------------------------ display, triggers

void ZelAdapter::startDisplay() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::printf("\n   Set DMD display start Addr at: ");
  std::uint32_t param2 = 0;  // the black image prelude
  if (ZelDevControl(handle(), ZEL_CTL_SET_DISPLAY_START, &param2) == ZEL_OK) {
    std::printf("\n\t                          %d MB \n", param2);
    LOG(INFO) << "\n\n   Set DMD display start Addr at:" << param2 << "\n\n ";
  } else {
    report("\n                          Set FAIL! ");
  }

  std::printf("\n   Set DMD display length: ");
  std::printf("\n\n               -------  include the black image prelude ! ");
  if (m_knownDmdType == ZEL_DMD_095) m_bitFrameSize = kPaddedPlaneSize095;
  param2 = static_cast<std::uint32_t>(m_imageCount + 1) *
           static_cast<std::uint32_t>(m_bitFrameSize) * m_settings.gray;
  if (ZelDevControl(handle(), ZEL_CTL_SET_DISPLAY_LENGTH, &param2) == ZEL_OK) {
    std::printf("\n\t                    %10d B = %6f MB \n", param2, double(mib(param2)));
    LOG(INFO) << "\n\n   Set DMD display length: " << param2 << "\n\n ";
  } else {
    report("\n                          Set FAIL! ", "\n                          Set FAIL!  ");
  }

  std::printf("\n   Start dmd \n\n");
  if (ZelDevControl(handle(), ZEL_CTL_START_DMD, &param2) == ZEL_OK) {
    report("               ------- Start dmd success.\n\n\n",
           "\n\n               ------- Start dmd success.\n\n\n");
    platform::sleepMs(100);
    std::printf(" Please 'trigger' to roll the picturs....\n\n\n\n\n");
  } else {
    report("               ------- Start dmd fail.\n\n\n",
           "\n\n               ------- Start dmd fail.\n\n\n");
  }
}

void ZelAdapter::stopDisplay() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (refuseClosed()) return;
  std::uint32_t param2 = 0;
  if (ZelDevControl(handle(), ZEL_CTL_STOP_DMD, &param2) == ZEL_OK) {
    m_imagesDownloaded = false;
    report("\n\n Stop DMD success.\n\n\n");
  } else {
    report("\n\n Stop DMD fail.\n\n\n");
  }
  m_triggerHistory.clear();
}

ZelResult ZelAdapter::trigger(const char *out, const char *log, const char *outFail,
                              const char *logFail) {
  std::uint32_t param2 = 1;
  ZelResult r = ZelDevControl(handle(), ZEL_CTL_TRIGGER_SINGLE, &param2);
  m_lastTrigger = std::chrono::steady_clock::now();
  if (r == ZEL_OK) {
    std::printf("%s", out);
    LOG(INFO) << log;
  } else {
    std::printf("%s", outFail);
    LOG(INFO) << logFail;
  }
  return r;
}

std::chrono::steady_clock::time_point ZelAdapter::lastTriggerTime() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_lastTrigger;
}

ZelResult ZelAdapter::triggerNext() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (refuseClosed()) return ZEL_E_FAIL;
  if (!m_imagesDownloaded) {
    std::printf(" \n\n\n Please download images firstly ! \n\n\n ");
    return ZEL_E_FAIL;
  }
  if (m_triggerHistory.empty()) return ZEL_OK;

  SophistcateTrigger &latest = m_triggerHistory.back();
  if (latest.mode != 0) {
    return trigger("  TriSingle ; \n", "TriSingle ; \n", " \nTriger Single fail.\n ",
                   "\nTriger Single fail.\n ");
  }
  // The first advance of a SINGLE_FRAME set-up sends two triggers, unless an
  // earlier set-up of this display was already advanced.
  int earlier = 0;
  for (auto it = m_triggerHistory.rbegin() + 1; it != m_triggerHistory.rend(); ++it) {
    if (it->mode != 0) {
      earlier = it->mode;
      break;
    }
  }
  ZelResult r;
  if (earlier == 8) {
    r = trigger("  TriSingle ; \n", "TriSingle ; \n", " \nTriger Single fail.\n ",
                "\nTriger Single fail.\n ");
  } else {
    trigger("  TriSingle 1 ; ", "TriSingle  1  ; ", " \nTriger Single 1 fail.\n ",
            "\nTriger Single 1 fail.\n ");
    const std::uint32_t q = (static_cast<std::uint32_t>(m_currentTrigger.margin) +
                             static_cast<std::uint32_t>(m_currentTrigger.interval)) /
                            1000;
    platform::sleepMs(q + 1);
    std::printf(" Slept for %d ms .", q + 1);
    const bool only = m_triggerHistory.size() == 1;
    r = trigger("  TriSingle 2 ; \n", only ? "TriSingle 2 ;\n " : "TriSingle 2 ; \n",
                " \nTriger Single 2 fail.\n ", "\nTriger Single 2 fail.\n ");
  }
  latest.mode = 8;
  return r;
}

bool ZelAdapter::setTriggerExtension(std::uint32_t delay, std::uint8_t enable,
                                     std::uint32_t pulseWidth, int count) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (delay + pulseWidth >= m_activeTime) {
    std::printf(
        "\n\t Set Trigger Extension\t ----- refused: delay + pulse width (%u us) is not below the "
        "active time (%u us).\n",
        delay + pulseWidth, m_activeTime);
    LOG(INFO) << "\n\n  Set Trigger Extension ----- refused: delay + pulse width "
              << delay + pulseWidth << " us, active time " << m_activeTime << " us. \n\n";
    return false;
  }
  const std::uint32_t delayTicks = delay + 7 == 0 ? 12 : (delay + 7) * 48;
  const std::uint32_t widthTicks = pulseWidth * 48;
  if (ZelDevTriggerExtSet(handle(), delayTicks, enable, widthTicks,
                          static_cast<std::uint32_t>(count)) == ZEL_OK) {
    report("\n\t Set Trigger Extension\t ----- success.\n",
           "\n\n  Set Trigger Extension ----- success. \n\n");
    return true;
  }
  report("\n\t Set Trigger Extension\t ----- fail.\n",
         "\n\n  Set Trigger Extension ----- fail . \n\n");
  return false;
}

ZelResult ZelAdapter::getPwmDutyCycle(std::uint32_t *duty) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (refuseClosed()) return ZEL_E_FAIL;
  ZelResult r = ZelDevControl(handle(), ZEL_CTL_GET_PWM_DUTY, duty);
  if (r != ZEL_OK) {
    std::printf("  Get fail.\n");
  } else {
    std::printf("  Get PWM Duty Cycle  %d.\n", *duty);
  }
  return r;
}

ZelResult ZelAdapter::setInputTrigger(int inputTrigger, int outputTrigger) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_deviceOpen == 0) {
    report(kOpenFirst, "\n\n\n Please open the device first . \n ");
    return ZEL_E_FAIL;
  }
  if (const char *name = inputTriggerName(inputTrigger)) {
    std::printf("\n Input Trigger set:  %s \n", name);
    LOG(INFO) << "\n Input Trigger set:  " << name << " \n ";
  }
  if (inputTrigger == InputTrigger::SINGLE_FRAME) {
    m_currentTrigger = {inputTrigger, static_cast<std::int32_t>(m_settings.frameMargin),
                        static_cast<std::int32_t>(m_settings.frameInterval)};
  } else {
    m_currentTrigger = {inputTrigger, 0, 0};
  }
  m_triggerHistory.push_back(m_currentTrigger);
  std::uint32_t word = static_cast<std::uint32_t>(makeTriggerMode(inputTrigger, outputTrigger));
  return ZelDevControl(handle(), ZEL_CTL_SET_TRIGGER_MODE, &word);
}

ZelResult ZelAdapter::setOutputTrigger(int inputTrigger, int outputTrigger) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (refuseClosed()) return ZEL_E_FAIL;
  if (outputTrigger == OutputTrigger::ALL_FRAMES) {
    report("\n Output Trigger set  ALL_FRAMES  \n", "\n Output Trigger set  ALL_FRAMES  \n ");
  } else if (outputTrigger == OutputTrigger::SINGLE_FRAME) {
    report("\n Output Trigger set  SINGLE_FRAME \n", "\n Output Trigger set  SINGLE_FRAME \n ");
  }
  std::uint32_t word = static_cast<std::uint32_t>(makeTriggerMode(inputTrigger, outputTrigger));
  return ZelDevControl(handle(), ZEL_CTL_SET_TRIGGER_MODE, &word);
}

void ZelAdapter::resetDevice() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::uint32_t param2 = 0;
  if (ZelDevControl(handle(), ZEL_CTL_RESET_DEVICE, &param2) == ZEL_OK) {
    report("\n\t Reset device\t ----- success.\n", "\n\n  Reset device ----- success. \n\n");
  } else {
    report("\n\t Reset device\t ----- fail.\n", "\n\n  Reset device ----- fail . \n\n");
  }
}
