// Device handle lifecycle: finding and opening the board, reopening it after a
// firmware download, closing it, and the values kept for the whole process.
#include "device.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "byte_order.h"
#include "image_file.h"
#include "notices.h"
#include "sleep.h"

namespace zel {

namespace {

// Stored atomically, so an inquiry on any handle updates it and every other handle reads it
// without a lock.
std::atomic<std::uint32_t> g_currentDmdType{0};

// The mutex keeps readers from ever copying a half-written text.
struct VersionText {
  std::mutex mutex;
  std::uint8_t bytes[kFirmwareVersionSize] = {};
};

// A function-local static is built on first use, and C++ makes that first construction
// thread-safe.
VersionText &versionText() {
  static VersionText text;
  return text;
}

// The manufacturer string passes through setFirmwareVersionText, so only its first 30 bytes are
// kept.
void copyManufacturerToVersion(const ZelUsbDevice &usb) {
  std::vector<std::uint8_t> text = usb.manufacturerString();
  setFirmwareVersionText(text.data(), text.size());
}

}  // namespace

std::uint32_t currentDmdType() {
  return g_currentDmdType.load();
}
void setCurrentDmdType(std::uint32_t type) {
  g_currentDmdType.store(type);
}

void firmwareVersionText(std::uint8_t out[kFirmwareVersionSize]) {
  VersionText &t = versionText();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::memcpy(out, t.bytes, kFirmwareVersionSize);
}

void setFirmwareVersionText(const std::uint8_t *bytes, std::size_t length) {
  VersionText &t = versionText();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Zeroing first stops a shorter text from keeping old bytes. For example, a 12-byte string
  // leaves 12 bytes and 18 zeros, and a 40-byte string keeps only its first 30 bytes.
  std::memset(t.bytes, 0, kFirmwareVersionSize);
  if (bytes && length) std::memcpy(t.bytes, bytes, std::min(length, kFirmwareVersionSize));
}

void clearFirmwareVersionText() {
  setFirmwareVersionText(nullptr, 0);
}

BusyGuard::BusyGuard(ZelDevice &device, OnExit onExit) : m_device(device), m_onExit(onExit) {
  // Any outcome but a time-out lets the call go on, a missing event included.
  m_entered = !device.busyEvent || device.busyEvent->wait(device.busyTimeout);
}

// Only a guard that entered touches the event. Leave never sets it, and SetOnFailure sets it only
// after failed() was called.
BusyGuard::~BusyGuard() {
  if (!m_entered || !m_device.busyEvent) return;
  if (m_onExit == OnExit::Set || (m_onExit == OnExit::SetOnFailure && m_failed)) {
    m_device.busyEvent->set();
  }
}

bool NameIsApplicationFirmware(const std::uint8_t *name, std::size_t length) {
  // The count leaves out the terminator, so n is 6. A name only has to start with the prefix:
  // "ZEL4.0x" passes, while a null or 5-byte name fails.
  const std::size_t n = sizeof kApplicationNamePrefix - 1;
  return name && length >= n && std::memcmp(name, kApplicationNamePrefix, n) == 0;
}

std::int32_t CollectDeviceNames(std::uint8_t *buffer, std::size_t size, std::uint32_t *entries) {
  std::uint32_t written = 0;
  std::size_t used = 0;
  std::unique_ptr<ZelUsbDevice> usb = ZelUsbDevice::create();
  if (usb->deviceCount() > 0) {
    // Indices stop at 256 because open() takes a uint8_t.
    for (int i = 0; i < usb->deviceCount() && i < 256; ++i) {
      usb->open(static_cast<std::uint8_t>(i));
      std::uint8_t config[9] = {};
      std::uint8_t interface[9] = {};
      if (usb->configDescriptor(config) && config[4] == 1 && usb->interfaceDescriptor(interface) &&
          interface[3] == 0) {
        std::string name = usb->deviceName();
        // An entry takes 4 + name bytes, so a 10-byte name uses 14. A name that does not fit is
        // skipped, but a shorter one after it may still be written.
        if (buffer && used + 4 + name.size() <= size) {
          putLe32(buffer + used, static_cast<std::uint32_t>(name.size()));
          std::memcpy(buffer + used + 4, name.data(), name.size());
          used += 4 + name.size();
          ++written;
        }
      }
      usb->close();
    }
  }
  if (entries) *entries = written;
  // The count is the driver's, not the number written, so it can be larger than *entries.
  const std::int32_t count = usb->deviceCount();
  // Without a word the caller's only sign would be a failed open.
  if (count <= 0) {
    const std::string notice = usb->noBoardNotice();
    if (!notice.empty()) noticeOnce(notice);
  }
  return count;
}

int BuildDeviceList(ZelDevice &device, std::uint32_t *entries) {
  // Everything is cleared first, so a failed build leaves no stale count or list. On failure the
  // zeroed 1 MiB buffer is freed.
  device.deviceCount = 0;
  device.deviceNameList.reset();
  if (entries) *entries = 0;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kDeviceNameListSize]());
  if (!buffer) return -1;
  std::int32_t count = CollectDeviceNames(buffer.get(), kDeviceNameListSize, entries);
  if (count <= 0) {
    if (entries) *entries = 0;
    return -1;
  }
  device.deviceCount = count;
  device.deviceNameList = std::move(buffer);
  return 0;
}

bool FirstDeviceName(const std::uint8_t *list, std::size_t size, std::uint32_t entries,
                     const std::uint8_t **name, std::uint32_t *length) {
  // Checking size < 4 before subtracting keeps size - 4 from wrapping around. A length past the
  // buffer is refused rather than read.
  if (!list || entries == 0 || size < 4) return false;
  std::uint32_t n = le32(list);
  if (n > size - 4) return false;
  *name = list + 4;
  *length = n;
  return true;
}

std::unique_ptr<ZelUsbDevice> OpenUSBDevice(std::uint32_t index) {
  std::unique_ptr<ZelUsbDevice> usb = ZelUsbDevice::create();
  // An index above 255 is refused instead of being truncated to a different board.
  if (index > 0xFF || !usb->open(static_cast<std::uint8_t>(index))) return nullptr;
  return usb;
}

void CloseUSBDevice(std::unique_ptr<ZelUsbDevice> &usbDevice, ZelDevice &device) {
  if (usbDevice) usbDevice->close();
  usbDevice.reset();
  device.deviceNameList.reset();
}

// After the pause only index 0 is reopened. It counts only if the board now names itself as
// application firmware, and only then is the version text replaced.
bool ReopenUSBDevice(ZelUsbDevice &usb) {
  platform::sleepMs(kReopenPauseMs);
  if (!usb.open(0)) return false;
  std::string name = usb.deviceName();
  if (!NameIsApplicationFirmware(reinterpret_cast<const std::uint8_t *>(name.data()),
                                 name.size())) {
    return false;
  }
  copyManufacturerToVersion(usb);
  return true;
}

}  // namespace zel

using namespace zel;

extern "C" {

ZelResult ZelDevAlloc(uint32_t index, ZelDevHandle *handleOut, uint8_t *bFWBeDown) {
  if (!handleOut) return ZEL_E_UNSUPPORTED;
  // A program that opens a board converts masks next: their decoder starts
  // loading now, beside the open, rather than at the first download.
  zel::images::prestartDecoder();
  std::unique_ptr<ZelDevice> device(new (std::nothrow) ZelDevice());
  // Until release() at the end, every early return frees the half-built device.
  if (!device) return ZEL_E_NO_MEMORY;
  device->frameCursor = 0;
  device->frameLayout = kLayoutNone;

  std::uint32_t entries = 0;
  BuildDeviceList(*device, &entries);
  if (device->deviceCount <= 0) return ZEL_E_NO_DEVICE;
  if (index >= static_cast<std::uint32_t>(device->deviceCount)) return ZEL_E_NO_DEVICE;

  // The text is cleared before the open, so a failed open leaves it empty rather than showing the
  // previous board's text.
  clearFirmwareVersionText();
  std::unique_ptr<ZelUsbDevice> usb = OpenUSBDevice(index);
  if (!usb) return ZEL_E_NO_DEVICE;
  copyManufacturerToVersion(*usb);
  device->usbDevice = std::move(usb);

  const std::uint8_t *name = nullptr;
  std::uint32_t length = 0;
  // The flag is only ever set to 1, and only from the first listed name. Otherwise the caller's
  // byte is left as it was.
  if (FirstDeviceName(device->deviceNameList.get(), kDeviceNameListSize, entries, &name, &length) &&
      NameIsApplicationFirmware(name, length) && bFWBeDown) {
    *bFWBeDown = 1;
  }

  // The event starts set, so the first guarded call enters without waiting. If it cannot be
  // allocated, the device is freed and ZEL_E_BUSY is returned.
  device->busyEvent.reset(new (std::nothrow) platform::ManualResetEvent(true));
  if (!device->busyEvent) return ZEL_E_BUSY;
  device->busyTimeout = kBusyTimeoutMs;
  device->grayBits = 1;
  device->frameCursor = 0;
  *handleOut = device.release();
  return ZEL_OK;
}

ZelResult ZelDevFree(ZelDevHandle handle) {
  if (!handle) return ZEL_E_INVALID_HANDLE;
  {
    BusyGuard guard(*handle, BusyGuard::OnExit::Leave);
    if (!guard.entered()) return ZEL_E_BUSY;
  }
  std::unique_ptr<ZelDevice> device(handle);
  device->deviceNameList.reset();
  device->busyEvent.reset();
  device->usbDevice.reset();
  return ZEL_OK;
}

uint8_t DevReAlloc(ZelDevHandle handle) {
  if (!handle || !handle->usbDevice) return 0;
  return ReopenUSBDevice(*handle->usbDevice) ? 1 : 0;
}

uint8_t ZelIfDevOpenned(ZelDevHandle handle) {
  return handle && handle->usbDevice && handle->usbDevice->isOpen() ? 1 : 0;
}

// The caller's buffer must hold 30 bytes. The text is copied as it is, with no terminator added.
void GetFWversion(uint8_t *out30) {
  if (out30) firmwareVersionText(out30);
}

}  // extern "C"
