// What a USB backend provides to the device object: enumeration of the
// board's devices, one open device at a time, its descriptors and strings, and
// transfers that are begun, waited for, aborted and finished. The device object
// (usb_device.h) builds its time-out handling on top, once for all backends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "usb/usb_ids.h"

namespace zel::usb {

// How a transfer ended, as the backend saw it.
enum class TransferStatus { Completed, Failed, Stalled, NoDevice, Overflow, Cancelled };

enum class WaitOutcome { Completed, TimedOut, Failed };

inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

// A begun transfer. The destructor of every implementation waits for a
// transfer still in flight (aborting it first), so the caller's buffer is
// never written after the object is gone.
class PendingTransfer {
 public:
  virtual ~PendingTransfer() = default;
  // Waits for completion at most `timeoutMs` (kWaitForever: no limit).
  virtual WaitOutcome wait(std::uint32_t timeoutMs) = 0;
  // Asks the backend to cancel the transfer; completion still has to be
  // waited for.
  virtual void abort() = 0;
  // Valid once wait() reported completion.
  virtual TransferStatus status() const = 0;
  virtual std::size_t actualLength() const = 0;
};

struct EndpointInfo {
  std::uint8_t address = 0;
  std::uint8_t attributes = 0;  // bmAttributes; transfer type in bits 0-1 (2 = bulk)
  std::uint16_t maxPacketSize = 0;
};

struct SetupPacket {
  std::uint8_t requestType = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Devices of the board's kind now attached (re-read on every call).
  virtual int deviceCount() = 0;
  // Closes what was open, then opens the device at `index`.
  virtual bool open(std::uint8_t index) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  virtual std::string deviceName() const = 0;
  // Manufacturer string descriptor as UTF-16LE bytes, without its header.
  virtual std::vector<std::uint8_t> manufacturerString() const = 0;
  // 9-byte standard descriptors of the active configuration and the selected
  // interface; false when no device is open.
  virtual bool configDescriptor(std::uint8_t out[9]) const = 0;
  virtual bool interfaceDescriptor(std::uint8_t out[9]) const = 0;
  // Endpoints of the selected interface, control endpoint excluded.
  virtual std::vector<EndpointInfo> endpoints() const = 0;
  // Null when the transfer could not be begun.
  virtual std::unique_ptr<PendingTransfer> beginBulk(std::uint8_t endpoint, std::uint8_t *buffer,
                                                     std::size_t length) = 0;
  virtual std::unique_ptr<PendingTransfer> beginControl(const SetupPacket &setup,
                                                        std::uint8_t *data) = 0;
  virtual bool resetEndpoint(std::uint8_t endpoint) = 0;
  // The standard-error line for a bus on which no board answered, naming
  // what was looked for.
  virtual std::string noBoardNotice() const = 0;
};

std::unique_ptr<Backend> makeLibusbBackend();
// The standard-error line for libusb_open failing with `libusbError` on the
// board vendorId:productId at bus/address; empty unless the user can act on
// it (a device node this user may not open).
std::string libusbOpenNotice(int libusbError, std::uint16_t vendorId, std::uint16_t productId,
                             int bus, int address);
// The libusb backend's line for a bus where no board with one of `ids` is.
std::string libusbNoBoardNotice(const std::vector<UsbId> &ids);
// Null when the library was built without the simulated board.
std::unique_ptr<Backend> makeSimBackend();
// The simulated backend's line for an empty simulated bus.
std::string simNoBoardNotice();

}  // namespace zel::usb
