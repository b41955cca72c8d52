// The simulator backend: devices are the boards of the simulated bus.
#include "notices.h"
#include "usb/backend.h"

namespace zel::usb {

// Defined even in builds without the simulated board, so the notice is always available.
std::string simNoBoardNotice() {
  return noBoardNotice("a board on the simulated bus (ZEL_SIM_BOARD)", "The simulated board");
}

}  // namespace zel::usb

#if defined(ZEL_HAVE_SIM_BOARD)

#include <cstdio>
#include <cstring>

#include "board/bus.h"

namespace zel::usb {

namespace {

// A status still Pending, or Failed, is reported as Failed.
TransferStatus fromSim(sim::TransferStatus s) {
  switch (s) {
    case sim::TransferStatus::Completed:
      return TransferStatus::Completed;
    case sim::TransferStatus::Stalled:
      return TransferStatus::Stalled;
    case sim::TransferStatus::NoDevice:
      return TransferStatus::NoDevice;
    case sim::TransferStatus::Cancelled:
      return TransferStatus::Cancelled;
    case sim::TransferStatus::Pending:
    case sim::TransferStatus::Failed:
      break;
  }
  return TransferStatus::Failed;
}

// Shares the simulator's transfer object, and waitFor(0) only polls whether it has ended. The
// destructor aborts a transfer still running and waits for it without limit, so the caller's
// buffer is not written afterwards.
class SimTransfer final : public PendingTransfer {
 public:
  explicit SimTransfer(std::shared_ptr<sim::Transfer> t) : m_t(std::move(t)) {}
  ~SimTransfer() override {
    if (!m_t->waitFor(0)) {
      m_t->abort();
      m_t->waitFor(kWaitForever);
    }
  }
  WaitOutcome wait(std::uint32_t timeoutMs) override {
    // Only Completed or TimedOut come back; this backend never reports a failed wait.
    return m_t->waitFor(timeoutMs) ? WaitOutcome::Completed : WaitOutcome::TimedOut;
  }
  void abort() override { m_t->abort(); }
  TransferStatus status() const override { return fromSim(m_t->status()); }
  std::size_t actualLength() const override { return m_t->actualLength(); }

 private:
  std::shared_ptr<sim::Transfer> m_t;
};

// Boards come from the process-wide simulated bus. The open board is held by shared pointer, and
// the generation read at open is passed with every transfer and endpoint reset.
class SimBackend final : public Backend {
 public:
  int deviceCount() override { return static_cast<int>(sim::Bus::instance().count()); }

  // An index with no board returns false. A refused open prints its notice once and leaves the
  // backend closed.
  bool open(std::uint8_t index) override {
    close();
    std::shared_ptr<sim::Board> board = sim::Bus::instance().board(index);
    if (!board) return false;
    // The simulator's stand-in for a device node this user may not open.
    if (board->openRefused()) {
      const sim::UsbIdentity id = board->identity();
      char device[64];
      std::snprintf(device, sizeof device, "%04x:%04x (simulated board %u)", id.vendorId,
                    id.productId, unsigned{index});
      noticeOnce(accessDeniedNotice(device));
      return false;
    }
    // Identity is copied at open. Name, strings, descriptors and endpoints are all built from this
    // copy, not read from the board again.
    m_generation = board->generation();
    m_identity = board->identity();
    m_board = board;
    return true;
  }

  void close() override { m_board.reset(); }
  bool isOpen() const override { return m_board != nullptr; }

  std::string deviceName() const override {
    // Falls back to hex vid:pid, like the libusb backend.
    if (!m_identity.product.empty()) return m_identity.product;
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", m_identity.vendorId, m_identity.productId);
    return text;
  }

  std::vector<std::uint8_t> manufacturerString() const override {
    std::vector<std::uint8_t> bytes;
    // Each UTF-16 unit becomes two bytes, low byte first, matching the libusb backend's UTF-16LE;
    // 'A' (0x0041) gives 0x41, 0x00.
    for (char16_t c : m_identity.manufacturer) {
      bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
  }

  bool configDescriptor(std::uint8_t out[9]) const override {
    if (!m_board) return false;
    // wTotalLength counts the 9-byte configuration header, 9 bytes per interface and 7 per
    // endpoint. One interface and two endpoints give 9 + 9 + 14 = 32.
    const std::uint16_t total =
        static_cast<std::uint16_t>(9 + 9 * m_identity.interfaces + 7 * m_identity.endpoints.size());
    const std::uint8_t d[9] = {9,
                               2,
                               static_cast<std::uint8_t>(total & 0xFF),
                               static_cast<std::uint8_t>(total >> 8),
                               m_identity.interfaces,
                               1,
                               0,
                               0x80,
                               50};
    std::memcpy(out, d, 9);
    return true;
  }

  bool interfaceDescriptor(std::uint8_t out[9]) const override {
    if (!m_board) return false;
    // Interface number 0 with the vendor-specific class 0xFF, and an endpoint count taken from the
    // identity.
    const std::uint8_t d[9] = {9,
                               4,
                               0,
                               m_identity.altSetting,
                               static_cast<std::uint8_t>(m_identity.endpoints.size()),
                               0xFF,
                               0,
                               0,
                               0};
    std::memcpy(out, d, 9);
    return true;
  }

  // Endpoints are listed whenever a board is open; there is no claim step as in the libusb
  // backend.
  std::vector<EndpointInfo> endpoints() const override {
    std::vector<EndpointInfo> list;
    if (!m_board) return list;
    for (const auto &e : m_identity.endpoints)
      list.push_back({e.address, e.attributes, e.maxPacketSize});
    return list;
  }

  std::unique_ptr<PendingTransfer> beginBulk(std::uint8_t endpoint, std::uint8_t *buffer,
                                             std::size_t length) override {
    // Null only when no board is open; otherwise it wraps whatever the board's submit returns.
    if (!m_board) return nullptr;
    return std::make_unique<SimTransfer>(
        m_board->submitBulk(m_generation, endpoint, buffer, length));
  }

  std::unique_ptr<PendingTransfer> beginControl(const SetupPacket &setup,
                                                std::uint8_t *data) override {
    if (!m_board) return nullptr;
    sim::SetupPacket s{setup.requestType, setup.request, setup.value, setup.index, setup.length};
    return std::make_unique<SimTransfer>(m_board->submitControl(m_generation, s, data));
  }

  bool resetEndpoint(std::uint8_t endpoint) override {
    return m_board && m_board->resetEndpoint(m_generation, endpoint);
  }

  std::string noBoardNotice() const override { return simNoBoardNotice(); }

 private:
  std::shared_ptr<sim::Board> m_board;
  std::uint64_t m_generation = 0;
  sim::UsbIdentity m_identity;
};

}  // namespace

std::unique_ptr<Backend> makeSimBackend() {
  return std::make_unique<SimBackend>();
}

}  // namespace zel::usb

#else

namespace zel::usb {
// Builds without ZEL_HAVE_SIM_BOARD return null, which ZelUsbDevice::create turns into a notice
// and the libusb backend.
std::unique_ptr<Backend> makeSimBackend() {
  return nullptr;
}
}  // namespace zel::usb

#endif
