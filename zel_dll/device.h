// The device handle behind ZelDevHandle, the process-wide values and the busy
// guard. Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "event.h"
#include "usb/usb_device.h"
#include "zel_dll.h"

namespace zel {

// Layout codes of frameLayout.
inline constexpr std::uint32_t kLayout1920x1080 = 0x00000000u;
inline constexpr std::uint32_t kLayout1024x768 = 0x10000000u;
inline constexpr std::uint32_t kLayoutNone = 0xF0000000u;

inline constexpr std::size_t kDeviceNameListSize = 1048576;
inline constexpr std::uint32_t kBusyTimeoutMs = 1000;
inline constexpr std::size_t kFirmwareVersionSize = 30;
inline constexpr char kApplicationNamePrefix[] = "ZEL4.0";
inline constexpr std::uint32_t kReopenPauseMs = 500;

}  // namespace zel

struct ZelDevice {
  std::uint32_t frameLayout = zel::kLayoutNone;
  std::unique_ptr<ZelUsbDevice> usbDevice;
  std::int32_t deviceCount = 0;
  std::unique_ptr<std::uint8_t[]> deviceNameList;
  std::unique_ptr<platform::ManualResetEvent> busyEvent;
  std::uint32_t busyTimeout = zel::kBusyTimeoutMs;
  std::uint32_t frameCursor = 0;
  std::uint32_t grayBits = 1;
};

namespace zel {

// The DMD type found by the latest DMD-type inquiry on any handle (0 until then).
std::uint32_t currentDmdType();
void setCurrentDmdType(std::uint32_t type);

// The firmware version text: the first 30 bytes of the manufacturer string of
// the device opened or reopened last.
void firmwareVersionText(std::uint8_t out[kFirmwareVersionSize]);
void setFirmwareVersionText(const std::uint8_t *bytes, std::size_t length);  // zero-padded
void clearFirmwareVersionText();

// Busy guard of the guarded functions. Construct it after the null check:
//   BusyGuard guard(*handle);
//   if (!guard.entered()) return ZEL_E_BUSY;
// On the way out it sets the event again, unless told otherwise.
class BusyGuard {
 public:
  enum class OnExit { Set, SetOnFailure, Leave };
  explicit BusyGuard(ZelDevice &device, OnExit onExit = OnExit::Set);
  ~BusyGuard();
  BusyGuard(const BusyGuard &) = delete;
  BusyGuard &operator=(const BusyGuard &) = delete;

  bool entered() const { return m_entered; }
  // For OnExit::SetOnFailure: the call failed, set the event on the way out.
  void failed() { m_failed = true; }

 private:
  ZelDevice &m_device;
  OnExit m_onExit;
  bool m_entered = false;
  bool m_failed = false;
};

// Device list: entries {u32 LE length, name bytes} back to back. Returns the
// number of devices the driver reports; `entries` gets the number written.
std::int32_t CollectDeviceNames(std::uint8_t *buffer, std::size_t size,
                                std::uint32_t *entries = nullptr);
// Fills deviceCount and deviceNameList; 0 or -1 (no device).
int BuildDeviceList(ZelDevice &device, std::uint32_t *entries = nullptr);
// The first entry's name, or false when the list has none.
bool FirstDeviceName(const std::uint8_t *list, std::size_t size, std::uint32_t entries,
                     const std::uint8_t **name, std::uint32_t *length);
std::unique_ptr<ZelUsbDevice> OpenUSBDevice(std::uint32_t index);
void CloseUSBDevice(std::unique_ptr<ZelUsbDevice> &usbDevice, ZelDevice &device);
bool ReopenUSBDevice(ZelUsbDevice &usbDevice);
bool NameIsApplicationFirmware(const std::uint8_t *name, std::size_t length);

}  // namespace zel
