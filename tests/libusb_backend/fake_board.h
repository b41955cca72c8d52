// A DMD controller board on an emulated USB bus: umockdev's testbed supplies
// the sysfs and udev view that libusb enumerates, and FakeBoard answers the
// usbfs ioctls of the board's device node. It speaks enough of the board to
// drive the libusb backend: string descriptors, the EZ-USB firmware-load
// request (RAM writes and CPUCS), and 8-byte register packets on endpoints
// 0x04 (requests) and 0x86 (replies), with faults for the next reply.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace usbtest {

struct BoardIdentity {
  std::uint16_t productId;
  std::string product;          // empty: no product string
  std::u16string manufacturer;  // empty: no manufacturer string
};

// What a board without firmware shows, and what the application firmware
// shows with its version in the manufacturer string.
BoardIdentity blankFx2();
BoardIdentity applicationBoard(const std::u16string &version);

// What happens to the next transfer on the reply endpoint.
enum class Fault {
  None,
  ShortReply,  // only the first 4 bytes of the reply arrive
  Stall,       // the endpoint stalls
  Unplugged,   // the board goes away while the transfer is in flight
  NoReply,     // the transfer never completes
};

struct ControlWrite {
  std::uint8_t requestType;
  std::uint8_t request;
  std::uint16_t value;
  std::uint16_t index;
  std::vector<std::uint8_t> data;
};

class FakeBoard {
 public:
  explicit FakeBoard(BoardIdentity identity);
  ~FakeBoard();
  FakeBoard(const FakeBoard &) = delete;
  FakeBoard &operator=(const FakeBoard &) = delete;

  // Device descriptor followed by the configuration's descriptors, as sysfs
  // gives them in "descriptors".
  std::vector<std::uint8_t> descriptors() const;
  UMockdevIoctlBase *handler() { return m_handler; }

  void setFault(Fault fault);
  void setRegister(std::uint32_t reg, std::uint32_t value);
  std::uint32_t reg(std::uint32_t reg);
  std::vector<ControlWrite> controlWrites();
  std::vector<std::vector<std::uint8_t>> registerPackets();
  std::vector<unsigned> clearedHalts();
  int discardedUrbs();
  // URBs submitted and not yet reaped by the client.
  std::size_t urbsOutstanding();

 private:
  struct Urb {
    gulong clientAddress = 0;
    UMockdevIoctlData *urb = nullptr;     // the client's usbdevfs_urb
    UMockdevIoctlData *buffer = nullptr;  // its data buffer
    int replyLimit = 8;                   // bytes of a reply that arrive
  };

  static gboolean onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self);
  // Each returns the ioctl's errno, 0 for success.
  int dispatch(gulong request, UMockdevIoctlData *arg);
  int submit(UMockdevIoctlData *arg);
  int reap(UMockdevIoctlData *arg);
  int discard(UMockdevIoctlData *arg);
  void control(Urb &urb);
  void bulk(Urb &urb);
  void complete(Urb urb, int status, int actual);
  void answerPendingReply();
  static void release(Urb &urb);

  BoardIdentity m_identity;
  UMockdevIoctlBase *m_handler;
  std::mutex m_mutex;
  Fault m_fault = Fault::None;
  bool m_gone = false;
  bool m_halted = false;
  std::map<std::uint32_t, std::uint32_t> m_registers;
  std::deque<std::vector<std::uint8_t>> m_replies;
  std::deque<Urb> m_waitingForReply;  // IN transfers on 0x86 with nothing to answer yet
  std::deque<Urb> m_reapable;
  std::vector<ControlWrite> m_controlWrites;
  std::vector<std::vector<std::uint8_t>> m_registerPackets;
  std::vector<unsigned> m_clearedHalts;
  int m_discarded = 0;
  // Released once the ioctl that synced them back has completed.
  std::vector<UMockdevIoctlData *> m_released;
};

// The emulated bus. Devices sit on bus 1 under the given device number; the
// node is /dev/bus/usb/001/<devnum>.
class Testbed {
 public:
  Testbed();
  ~Testbed();
  Testbed(const Testbed &) = delete;
  Testbed &operator=(const Testbed &) = delete;

  // Plugs the board in; returns its sysfs path for unplug().
  std::string plug(FakeBoard &board, int devnum);
  void unplug(const std::string &sysfsPath);
  static std::string nodePath(int devnum);
  // Where `path` (/dev/..., /sys/...) really is, for the calls umockdev does
  // not redirect (chown).
  std::string hostPath(const std::string &path) const;

 private:
  UMockdevTestbed *m_testbed;
};

}  // namespace usbtest
