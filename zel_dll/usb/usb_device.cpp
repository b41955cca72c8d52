/*
 * Implements the backend-neutral device object. create() picks the simulated or libusb backend
 * from ZEL_USB_BACKEND and opens the first device found. Every query forwards to that backend only
 * while a device is open. Transfers are begun by the backend and handed to runTransfer, which
 * waits with a time-out, cancels and drains the transfer on expiry, and maps how it ended to a
 * Result. The endpoint table is copied from the backend at open and cleared at close, and index 0
 * of it stands for the control endpoint.
 */
#include "usb/usb_device.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "notices.h"

namespace zel::usb {

Result mapStatus(TransferStatus status) {
  switch (status) {
    case TransferStatus::Completed:
      return Result::Ok;
    case TransferStatus::Stalled:
      return Result::Stalled;
    case TransferStatus::NoDevice:
      return Result::NoDevice;
    case TransferStatus::Overflow:
      return Result::Overflow;
    case TransferStatus::Cancelled:
      // The only cancel that runTransfer issues comes on a time-out, so a cancelled ending reads
      // as TimedOut.
      return Result::TimedOut;
    case TransferStatus::Failed:
      break;
  }
  return Result::Failed;
}

std::string backendNotice(const std::string &name) {
  // An unset, empty or known name gives no notice.
  if (name.empty() || name == "sim" || name == "libusb") return {};
  return "zel_dll: ZEL_USB_BACKEND=\"" + name + "\" is not a backend (sim or libusb); using libusb";
}

BackendKind selectedBackend() {
  const char *name = std::getenv("ZEL_USB_BACKEND");
  if (!name) return BackendKind::Libusb;
  const std::string notice = backendNotice(name);
  if (!notice.empty()) noticeOnce(notice);
  // Any value other than exactly "sim" selects libusb, including an empty one.
  return std::strcmp(name, "sim") == 0 ? BackendKind::Sim : BackendKind::Libusb;
}

}  // namespace zel::usb

using namespace zel::usb;

ZelUsbDevice::ZelUsbDevice(std::unique_ptr<Backend> backend) : m_backend(std::move(backend)) {}

ZelUsbDevice::~ZelUsbDevice() {
  close();
}

std::unique_ptr<ZelUsbDevice> ZelUsbDevice::create() {
  std::unique_ptr<Backend> backend;
  if (selectedBackend() == BackendKind::Sim) {
    backend = makeSimBackend();
    // Left set on a bench, the variable would drive nothing real without a word.
    zel::noticeOnce(backend ? zel::simulatedBoardNotice()
                            : "zel_dll: ZEL_USB_BACKEND=\"sim\": this build has no simulated "
                              "board; using libusb");
  } else if (const char *board = std::getenv("ZEL_SIM_BOARD"); board && board[0] != '\0') {
    // "ZEL_SIM_BOARD=blank" alone reads as if it chose a simulated board.
    zel::noticeOnce(zel::simBoardIgnoredNotice(board));
  }
  // Reached when libusb was chosen or when the build has no simulated board.
  if (!backend) backend = makeLibusbBackend();
  auto device = std::make_unique<ZelUsbDevice>(std::move(backend));
  // Opens index 0 when any device is attached. A failed open still returns the device object,
  // closed.
  if (device->deviceCount() > 0) device->open(0);
  return device;
}

std::string ZelUsbDevice::noBoardNotice() const {
  return m_backend ? m_backend->noBoardNotice() : std::string();
}

int ZelUsbDevice::deviceCount() {
  return m_backend ? m_backend->deviceCount() : 0;
}

bool ZelUsbDevice::open(std::uint8_t index) {
  close();
  if (!m_backend || !m_backend->open(index)) return false;
  // Taken once per open; an interface the libusb backend could not claim leaves the table empty.
  m_endpoints = m_backend->endpoints();
  return true;
}

void ZelUsbDevice::close() {
  m_endpoints.clear();
  if (m_backend) m_backend->close();
}

bool ZelUsbDevice::isOpen() const {
  return m_backend && m_backend->isOpen();
}

std::string ZelUsbDevice::deviceName() const {
  if (!isOpen()) return {};
  std::string name = m_backend->deviceName();
  // Names are capped at 255 bytes.
  if (name.size() > 255) name.resize(255);
  return name;
}

std::vector<std::uint8_t> ZelUsbDevice::manufacturerString() const {
  return isOpen() ? m_backend->manufacturerString() : std::vector<std::uint8_t>{};
}

bool ZelUsbDevice::configDescriptor(std::uint8_t out[9]) const {
  return isOpen() && m_backend->configDescriptor(out);
}

bool ZelUsbDevice::interfaceDescriptor(std::uint8_t out[9]) const {
  return isOpen() && m_backend->interfaceDescriptor(out);
}

int ZelUsbDevice::endpointCount() const {
  // The control endpoint counts as entry 0, so an open device with two endpoints reports 3, and
  // endpoint(1) and endpoint(2) are the table entries.
  return isOpen() ? static_cast<int>(m_endpoints.size()) + 1 : 0;
}

EndpointInfo ZelUsbDevice::endpoint(int index) const {
  // Index 0 and any out-of-range index give the control endpoint: address 0, no attributes and
  // 64-byte packets.
  if (index <= 0 || index > static_cast<int>(m_endpoints.size())) return EndpointInfo{0, 0, 64};
  return m_endpoints[static_cast<std::size_t>(index - 1)];
}

Result ZelUsbDevice::bulkTransfer(std::uint8_t endpoint, void *buffer, std::size_t length,
                                  std::size_t *moved) {
  // Zeroed first, so every early return reports nothing moved.
  if (moved) *moved = 0;
  if (!isOpen()) return Result::NotOpen;
  return runTransfer(m_backend->beginBulk(endpoint, static_cast<std::uint8_t *>(buffer), length),
                     kBulkTimeoutMs, moved);
}

Result ZelUsbDevice::controlTransfer(const SetupPacket &setup, void *data, std::size_t *moved) {
  if (moved) *moved = 0;
  if (!isOpen()) return Result::NotOpen;
  return runTransfer(m_backend->beginControl(setup, static_cast<std::uint8_t *>(data)),
                     m_controlTimeoutMs, moved);
}

// On a time-out the transfer is aborted and given kAbortWaitMs to end. It is then aborted again
// and waited for without limit, so the buffer is let go only after the transfer has finished.
// Bytes moved before cancellation are still reported. A failed wait returns at once and leaves the
// transfer's destructor to finish it.
Result ZelUsbDevice::runTransfer(std::unique_ptr<PendingTransfer> transfer, std::uint32_t timeoutMs,
                                 std::size_t *moved) {
  if (!transfer) return Result::BeginFailed;
  WaitOutcome outcome = transfer->wait(timeoutMs);
  bool timedOut = false;
  if (outcome == WaitOutcome::TimedOut) {
    // Cancel, and do not let go of the buffer before the cancelled transfer
    // has really ended.
    timedOut = true;
    transfer->abort();
    if (transfer->wait(kAbortWaitMs) != WaitOutcome::Completed) {
      transfer->abort();
      transfer->wait(kWaitForever);
    }
  } else if (outcome == WaitOutcome::Failed) {
    return Result::Failed;
  }
  if (moved) *moved = transfer->actualLength();
  if (timedOut) return Result::TimedOut;
  return mapStatus(transfer->status());
}

bool ZelUsbDevice::resetEndpoint(std::uint8_t endpoint) {
  // Refused while no device is open.
  return isOpen() && m_backend->resetEndpoint(endpoint);
}
