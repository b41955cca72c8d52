// The USB device object behind the library's opaque ZelUsbDevice: one per
// handle, holding at most one open device of the board's kind. Every transfer,
// bulk or control, runs through one procedure that applies the time-out,
// aborts a transfer still pending then and waits for it, and maps the
// backend's status onto a Result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "usb/backend.h"

namespace zel::usb {

// Every bulk transfer waits this long for completion.
inline constexpr std::uint32_t kBulkTimeoutMs = 2000;
// After an abort, how long to wait for the aborted transfer before aborting
// again and waiting without a limit.
inline constexpr std::uint32_t kAbortWaitMs = 50;
// Control endpoint time-outs: the default, and the one of long EEPROM writes.
inline constexpr std::uint32_t kControlTimeoutMs = 10000;
inline constexpr std::uint32_t kEepromControlTimeoutMs = 25000;

inline constexpr std::uint8_t kAttributesBulk = 2;

enum class Result { Ok, NotOpen, BeginFailed, TimedOut, Failed, Stalled, NoDevice, Overflow };

// The backend's view of a finished transfer in our terms.
Result mapStatus(TransferStatus status);

// Which backend a new device object uses: ZEL_USB_BACKEND=sim selects the
// simulated board, anything else (or nothing) libusb. A value that is neither
// "sim" nor "libusb" is reported once on standard error (backendNotice).
enum class BackendKind { Libusb, Sim };
BackendKind selectedBackend();
// The line for the ZEL_USB_BACKEND value `name`; empty for a known or empty one.
std::string backendNotice(const std::string &name);

}  // namespace zel::usb

struct ZelUsbDevice {
 public:
  using Result = zel::usb::Result;

  explicit ZelUsbDevice(std::unique_ptr<zel::usb::Backend> backend);
  ~ZelUsbDevice();
  ZelUsbDevice(const ZelUsbDevice &) = delete;
  ZelUsbDevice &operator=(const ZelUsbDevice &) = delete;

  // A device object on the selected backend, with device 0 already open when
  // there is one: a new object reaches the first board without an open() of
  // its own, and open() of another index closes it first. Never null.
  static std::unique_ptr<ZelUsbDevice> create();

  int deviceCount();
  // The standard-error line for a bus on which no board answered.
  std::string noBoardNotice() const;
  bool open(std::uint8_t index);
  void close();
  bool isOpen() const;
  // The open device's name (product string, else "vvvv:pppp"), at most 255
  // characters; empty when none is open.
  std::string deviceName() const;
  std::vector<std::uint8_t> manufacturerString() const;
  bool configDescriptor(std::uint8_t out[9]) const;
  bool interfaceDescriptor(std::uint8_t out[9]) const;

  // Endpoint table: entry 0 is the control endpoint, entries 1..count-1 the
  // selected interface's endpoints; count is 0 when no device is open.
  int endpointCount() const;
  zel::usb::EndpointInfo endpoint(int index) const;

  // One bulk transfer on `endpoint`, waiting at most kBulkTimeoutMs.
  Result bulkTransfer(std::uint8_t endpoint, void *buffer, std::size_t length, std::size_t *moved);
  // One request on the control endpoint, waiting at most controlTimeout().
  // `data` holds setup.length bytes.
  Result controlTransfer(const zel::usb::SetupPacket &setup, void *data, std::size_t *moved);
  bool resetEndpoint(std::uint8_t endpoint);

  std::uint32_t controlTimeout() const { return m_controlTimeoutMs; }
  void setControlTimeout(std::uint32_t ms) { m_controlTimeoutMs = ms; }

 private:
  Result runTransfer(std::unique_ptr<zel::usb::PendingTransfer> transfer, std::uint32_t timeoutMs,
                     std::size_t *moved);

  std::unique_ptr<zel::usb::Backend> m_backend;
  std::vector<zel::usb::EndpointInfo> m_endpoints;  // cached at open
  std::uint32_t m_controlTimeoutMs = zel::usb::kControlTimeoutMs;
};
