// ZelAdapter: the program's one road to the DMD controller board. It holds the
// library's device handle, opens and identifies the board, downloads frames
// behind a black prelude frame, drives the display by software triggers and
// reaches the board's peripherals. Every device step is reported on standard
// output, most also as one INFO record of the running log.
//
// Threads: every public operation takes the adapter's one lock for its whole
// run, so operations from the GUI thread and the display timer's thread never
// overlap and callers need no lock of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zel_dll.h"

namespace zel_adapter {
struct Report;
struct ControlBitReports;
}  // namespace zel_adapter

// The set-up words handed whole to applySettings.
struct DmdSettings {
  std::uint32_t dmdType;        // ZelDmdType from the DMD-type inquiry: 1, 2, 3 or 255
  std::uint32_t frameMargin;    // active time, microseconds
  std::uint32_t frameInterval;  // blank time, microseconds
  std::uint32_t gray;           // bit planes per frame, 1..16
  std::uint32_t triggerMode;    // the word built by makeTriggerMode
};

// Trigger setting of one set-up.
struct SophistcateTrigger {
  std::int32_t mode;      // input trigger (0, 2, 4, 6); 8 once the set-up was advanced
  std::int32_t margin;    // active time, microseconds
  std::int32_t interval;  // blank time, microseconds
};

// The two halves of the trigger-mode word; both sides have a SINGLE_FRAME.
namespace InputTrigger {
enum : int { SINGLE_FRAME = 0, FRAME = 2, FRAME_AND_AUTOSTOP = 4, LOOP = 6 };
}
namespace OutputTrigger {
enum : int { ALL_FRAMES = 0, SINGLE_FRAME = 8 };
}

// One transfer on the board's I2C bus.
struct I2cOperation {
  std::uint32_t rw;           // 1 read, 0 write (low byte used)
  std::uint32_t count;        // bytes of the transfer
  std::uint32_t chipAddress;  // 8-bit bus address, read/write bit included
  std::uint32_t chipRegister;
  std::uint32_t writeData;  // sent by i2cWriteData before the control word of a write
  std::uint32_t readData;   // filled by i2cReadData after the control word of a read
};

// One accelerometer sample.
struct AccelAxes {
  std::int16_t x;
  std::int16_t y;
  std::int16_t z;
};

class ZelAdapter {
 public:
  // Geometry of the DMD types.
  static constexpr std::uint32_t kPlaneSize095 = 259200;        // 1920 x 1080 / 8
  static constexpr std::uint32_t kPaddedPlaneSize095 = 276480;  // 1080 rows of 256 bytes
  static constexpr std::uint32_t kPlaneSize07 = 98304;          // 1024 x 768 / 8
  static constexpr std::uint32_t kBatchFrames = 100;
  static constexpr std::uint32_t kWorkBufferSize = 0xF0000;

  ZelAdapter();
  ~ZelAdapter();
  ZelAdapter(const ZelAdapter &) = delete;
  ZelAdapter &operator=(const ZelAdapter &) = delete;

  // --- start-up and device open
  bool openDevice();
  void closeDevice();
  void onDeviceDetached();
  void printFirmwareVersion();
  bool readRamSize();
  bool i2cExecute(const I2cOperation *operation);
  ZelResult i2cReadData(std::uint32_t *data);
  ZelResult i2cWriteData(std::uint32_t *data);

  // --- frame set-up and image download
  void setImageFiles(const std::vector<std::string> &files);
  bool initAndDownload(int frameMargin, int frameInterval, int gray, int inputTrigger,
                       int outputTrigger);
  bool initDevice(int frameMargin, int frameInterval, int gray, int inputTrigger,
                  int outputTrigger);
  ZelResult applySettings(ZelDevHandle handle, const DmdSettings *settings);
  bool setFrequency(std::uint32_t gray, std::uint32_t activeTime, std::uint32_t blankTime);
  int makeTriggerMode(int inputTrigger, int outputTrigger);
  bool downloadImages();
  ZelResult loadFrames(std::uint32_t start, std::uint32_t size, std::uint32_t loadNumber,
                       std::uint32_t pictures, std::uint32_t frameSize);
  void selectImagesByPattern(const std::string &pattern);
  void listFiles(const std::string &pattern, std::vector<std::string> &files);
  void listFilesWide(const std::string &pattern, std::vector<std::string> &files);

  // --- display and triggers
  void startDisplay();
  void stopDisplay();
  ZelResult triggerNext();
  bool setTriggerExtension(std::uint32_t delay, std::uint8_t enable, std::uint32_t pulseWidth,
                           int count);
  ZelResult getPwmDutyCycle(std::uint32_t *duty);
  ZelResult setInputTrigger(int inputTrigger, int outputTrigger);
  ZelResult setOutputTrigger(int inputTrigger, int outputTrigger);
  void resetDevice();

  // --- board peripherals
  std::uint32_t setNsFlip(int value);
  std::uint32_t setCompareData(int value);
  std::uint32_t setPwmDutyCycle(int duty);
  std::uint32_t setLed(int value);
  std::uint32_t setGpio(int value);
  std::uint32_t getGpio(std::uint32_t *value);
  void readControlRegister();
  bool setPwmChip(int command);
  std::uint8_t getPwmChip();
  void setLedPort(int value);
  std::uint8_t getLedPort();
  std::uint32_t readGyroscope(std::uint8_t reg, int count);
  void accelerometerSelfTest();
  bool accelReadRegister(std::uint8_t reg, std::uint8_t *value);
  bool accelWriteRegister(std::uint8_t reg, std::uint8_t value);
  bool accelGetWhoAmI(std::uint8_t *id);
  bool accelSetDataRate(int rate);
  bool accelSetMode(int mode);
  bool accelSetFullScale(int scale);
  bool accelSetAxes(std::uint8_t axes);
  bool accelReadAxes(AccelAxes *axes);
  void adcSelectChannel(std::uint8_t channel);
  std::uint32_t adcRead(int channel);

  // --- state, read-only
  bool holdsHandle() const;
  int deviceOpen() const;
  const DmdSettings &settings() const { return m_settings; }
  std::uint32_t activeTime() const { return m_activeTime; }
  std::uint32_t ramSize() const { return m_ramSize; }
  int imageCount() const;
  const std::vector<std::string> &imageFiles() const { return m_imageFiles; }
  // The frame files that the latest initAndDownload or downloadImages could
  // not convert, each once, in list order; empty when it downloaded nothing.
  const std::vector<std::string> &unconvertedFiles() const { return m_unconvertedFiles; }
  int firmwareDownloads() const { return m_firmwareDownloads; }
  SophistcateTrigger currentTrigger() const;
  std::vector<SophistcateTrigger> triggerHistory() const;
  bool imagesDownloaded() const;
  int knownDmdType() const { return m_knownDmdType; }
  // When the transfer of the latest software trigger ended, on the monotonic
  // clock (its epoch before the first): a timed display counts from there.
  std::chrono::steady_clock::time_point lastTriggerTime() const;

 private:
  // Every private member function runs with m_mutex held by its caller. An
  // operation that is also a step of others has its body in a ...Locked
  // twin, which those others call.
  ZelDevHandle handle() const;  // null while no handle is held
  // Takes m_mutex for the whole of a public operation.
  std::unique_lock<std::mutex> serialise();
  bool refuseClosed();  // prints the open message when the board is not open

  // --- start-up and device open
  void closeDeviceLocked();
  void printFirmwareVersionLocked();
  bool readRamSizeLocked();
  bool i2cExecuteLocked(const I2cOperation *operation);
  ZelResult i2cReadDataLocked(std::uint32_t *data);
  ZelResult i2cWriteDataLocked(std::uint32_t *data);

  // --- frame set-up and image download
  bool initDeviceLocked(int frameMargin, int frameInterval, int gray, int inputTrigger,
                        int outputTrigger);
  ZelResult applySettingsLocked(ZelDevHandle handle, const DmdSettings *settings);
  bool setFrequencyLocked(std::uint32_t gray, std::uint32_t activeTime, std::uint32_t blankTime);
  bool downloadImagesLocked();
  ZelResult loadFramesLocked(std::uint32_t start, std::uint32_t size, std::uint32_t loadNumber,
                             std::uint32_t pictures, std::uint32_t frameSize);

  // --- display and triggers
  ZelResult trigger(const zel_adapter::Report &sent, const zel_adapter::Report &failed);

  // --- board peripherals
  bool i2cRead(std::uint8_t address, std::uint8_t reg, std::uint32_t count, std::uint32_t *data);
  bool i2cWrite(std::uint8_t address, std::uint8_t reg, std::uint32_t data);
  bool i2cCommand(std::uint8_t address, std::uint8_t command);
  std::uint32_t setControlBit(std::uint32_t code, int value,
                              const zel_adapter::ControlBitReports &reports);
  bool accelReadRegisterLocked(std::uint8_t reg, std::uint8_t *value);
  bool accelWriteRegisterLocked(std::uint8_t reg, std::uint8_t value);
  bool accelGetWhoAmILocked(std::uint8_t *id);
  bool accelSetDataRateLocked(int rate);
  bool accelSetModeLocked(int mode);
  bool accelSetFullScaleLocked(int scale);
  bool accelSetAxesLocked(std::uint8_t axes);
  bool accelReadAxesLocked(AccelAxes *axes);

  ZelDevHandle m_handle;
  int m_deviceOpen = 0;
  DmdSettings m_settings{};
  std::uint32_t m_activeTime = 0;
  std::uint32_t m_ramSize = 0;
  int m_imageCount = 0;
  int m_bitFrameSize = 0;
  std::vector<std::string> m_imageFiles;
  std::vector<std::string> m_unconvertedFiles;
  std::unique_ptr<std::uint8_t[]> m_downloadBuffer;
  int m_firmwareDownloads = 0;
  std::unique_ptr<std::uint8_t[]> m_workBuffer;
  SophistcateTrigger m_currentTrigger{};
  std::vector<SophistcateTrigger> m_triggerHistory;
  bool m_imagesDownloaded = false;
  int m_knownDmdType = 0;
  std::chrono::steady_clock::time_point m_lastTrigger{};

  // Serialises the operations across the GUI thread and the display timer's
  // thread: every public operation holds it for its whole run, so one thread
  // at a time also runs I2C (the memory size read included).
  mutable std::mutex m_mutex;
};
