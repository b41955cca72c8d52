/*
 * A simulated USB board behind umockdev: FakeBoard answers the usbdevfs ioctls that libusb issues
 * on a device node, and Testbed registers that node with the board's descriptors, attaches the
 * board's handler and announces add and remove events. A submitted URB goes through control or
 * bulk handling and lands in a reapable queue, except a read on the reply endpoint, which waits
 * until a register read has queued a reply. onIoctl holds m_mutex for each request, the same mutex
 * the test-facing accessors take. A fault set with setFault is consumed by the next reply-endpoint
 * read.
 */
#include "fake_board.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace usbtest {

namespace {

constexpr std::uint16_t kCypressVendorId = 0x04B4;
constexpr std::uint8_t kEpRegisterOut = 0x04;
constexpr std::uint8_t kEpReply = 0x86;
// Register packets are eight bytes, register number then value, both little-endian; this top bit
// marks a read, e.g. 0x80000010 asks for register 0x10 and the reply echoes 0x10 followed by its
// value.
constexpr std::uint32_t kReadBit = 0x80000000u;
constexpr std::uint8_t kManufacturerIndex = 1;
constexpr std::uint8_t kProductIndex = 2;

// Least significant byte first: bytes 10 00 00 80 give 0x80000010.
std::uint32_t le32(const std::uint8_t *p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

void putLe32(std::uint8_t *p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Length byte is 2 plus 2 per UTF-16 unit and type 3, then each unit low byte first: "AB" gives 6,
// 3, 'A', 0, 'B', 0.
std::vector<std::uint8_t> stringDescriptor(const std::u16string &text) {
  std::vector<std::uint8_t> d{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (char16_t c : text) {
    d.push_back(static_cast<std::uint8_t>(c & 0xFF));
    d.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return d;
}

// On failure the message goes to stderr and null is returned, which every caller turns into
// EFAULT.
UMockdevIoctlData *resolve(UMockdevIoctlData *data, gsize offset, gsize length) {
  GError *error = nullptr;
  UMockdevIoctlData *r = umockdev_ioctl_data_resolve(data, offset, length, &error);
  if (error) {
    std::fprintf(stderr, "fake board: %s\n", error->message);
    g_error_free(error);
  }
  return r;
}

usbdevfs_urb *urbOf(UMockdevIoctlData *d) {
  return reinterpret_cast<usbdevfs_urb *>(d->data);
}

}  // namespace

// No manufacturer or product text, so descriptors() sets both string indexes to 0 and string
// requests stall.
BoardIdentity blankFx2() {
  return {0x8613, "", u""};
}

BoardIdentity applicationBoard(const std::u16string &version) {
  return {0x1004, "ZEL4.0 DMD Controller", version};
}

// The board itself is the signal's user data; the destructor disconnects by that data before
// anything is freed.
FakeBoard::FakeBoard(BoardIdentity identity)
    : m_identity(std::move(identity)), m_handler(umockdev_ioctl_base_new()) {
  g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&FakeBoard::onIoctl), this);
}

// URBs still queued were never reaped, so their resolved objects are dropped here, as are any left
// in m_released.
FakeBoard::~FakeBoard() {
  g_signal_handlers_disconnect_by_data(m_handler, this);
  for (auto *queue : {&m_waitingForReply, &m_reapable}) {
    for (Urb &u : *queue) release(u);
  }
  for (UMockdevIoctlData *d : m_released) g_object_unref(d);
  g_object_unref(m_handler);
}

std::vector<std::uint8_t> FakeBoard::descriptors() const {
  // Index 0 tells the host there is no such string.
  const std::uint8_t iManufacturer = m_identity.manufacturer.empty() ? 0 : kManufacturerIndex;
  const std::uint8_t iProduct = m_identity.product.empty() ? 0 : kProductIndex;
  // The configuration's total length of 39 is 9 for itself, 9 for the interface and 7 for each of
  // the three endpoints.
  std::vector<std::uint8_t> d = {
      // device: USB 2.0, vendor class, EP0 64 bytes, one configuration
      18, 1, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64, kCypressVendorId & 0xFF, kCypressVendorId >> 8,
      static_cast<std::uint8_t>(m_identity.productId & 0xFF),
      static_cast<std::uint8_t>(m_identity.productId >> 8), 0x00, 0xA0, iManufacturer, iProduct, 0,
      1,
      // configuration 1: one interface, 39 bytes in all
      9, 2, 39, 0, 1, 1, 0, 0x80, 50,
      // interface 0, alternate setting 0, three endpoints
      9, 4, 0, 0, 3, 0xFF, 0, 0, 0,
      // bulk endpoints 0x02, 0x04 (OUT) and 0x86 (IN), 512 bytes
      7, 5, 0x02, 2, 0x00, 0x02, 0, 7, 5, kEpRegisterOut, 2, 0x00, 0x02, 0, 7, 5, kEpReply, 2, 0x00,
      0x02, 0};
  return d;
}

void FakeBoard::setFault(Fault fault) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fault = fault;
}

void FakeBoard::setRegister(std::uint32_t reg, std::uint32_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_registers[reg] = value;
}

// operator[] inserts a zero for an unset register, so it reads as 0.
std::uint32_t FakeBoard::reg(std::uint32_t reg) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_registers[reg];
}

// Each accessor returns a copy taken under the mutex, so the caller keeps a snapshot that later
// ioctls do not change.
std::vector<ControlWrite> FakeBoard::controlWrites() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_controlWrites;
}

std::vector<std::vector<std::uint8_t>> FakeBoard::registerPackets() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_registerPackets;
}

std::vector<unsigned> FakeBoard::clearedHalts() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_clearedHalts;
}

int FakeBoard::discardedUrbs() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_discarded;
}

std::size_t FakeBoard::urbsOutstanding() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_waitingForReply.size() + m_reapable.size();
}

// A nonzero error completes the client with -1 and that errno; resolved data objects are
// unreferenced only after the client has been completed.
gboolean FakeBoard::onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self) {
  auto *board = static_cast<FakeBoard *>(self);
  std::lock_guard<std::mutex> lock(board->m_mutex);
  const int error = board->dispatch(umockdev_ioctl_client_get_request(client),
                                    umockdev_ioctl_client_get_arg(client));
  umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
  for (UMockdevIoctlData *d : board->m_released) g_object_unref(d);
  board->m_released.clear();
  return TRUE;
}

// URB requests are routed before the unplug check: after an unplug, reap still hands back URBs
// completed with ENODEV and discard still works, while submit checks m_gone itself. Unknown
// requests get ENOTTY.
int FakeBoard::dispatch(gulong request, UMockdevIoctlData *arg) {
  switch (request) {
    case USBDEVFS_SUBMITURB:
      return submit(arg);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      return reap(arg);
    case USBDEVFS_DISCARDURB:
      return discard(arg);
    default:
      break;
  }
  if (m_gone) return ENODEV;
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData *caps = resolve(arg, 0, sizeof(std::uint32_t));
      if (!caps) return EFAULT;
      const std::uint32_t value =
          USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
      std::memcpy(caps->data, &value, sizeof value);
      m_released.push_back(caps);
      return 0;
    }
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
      return 0;
    case USBDEVFS_CLEAR_HALT: {
      UMockdevIoctlData *ep = resolve(arg, 0, sizeof(unsigned));
      if (!ep) return EFAULT;
      unsigned endpoint = 0;
      std::memcpy(&endpoint, ep->data, sizeof endpoint);
      m_released.push_back(ep);
      m_clearedHalts.push_back(endpoint);
      // Until the reply endpoint's halt is cleared, every read on it stalls with EPIPE.
      if (endpoint == kEpReply) m_halted = false;
      return 0;
    }
    default:
      return ENOTTY;
  }
}

int FakeBoard::submit(UMockdevIoctlData *arg) {
  if (m_gone) return ENODEV;
  Urb u;
  // The argument's first bytes hold the client's URB pointer; it is kept so DISCARDURB, which
  // passes the same pointer, can find the URB.
  std::memcpy(&u.clientAddress, arg->data, sizeof u.clientAddress);
  u.urb = resolve(arg, 0, sizeof(usbdevfs_urb));
  if (!u.urb) return EFAULT;
  usbdevfs_urb *urb = urbOf(u.urb);
  if (urb->buffer_length < 0) {
    release(u);
    return EINVAL;
  }
  // The data buffer is reached through the pointer stored in the URB's buffer field.
  u.buffer = resolve(u.urb, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length));
  if (!u.buffer) {
    release(u);
    return EFAULT;
  }
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
    control(u);
  } else if (urb->type == USBDEVFS_URB_TYPE_BULK) {
    bulk(u);
  } else {
    release(u);
    return EINVAL;
  }
  return 0;
}

void FakeBoard::control(Urb &u) {
  usbdevfs_urb *urb = urbOf(u.urb);
  std::uint8_t *b = u.buffer->data;
  // A control transfer starts with an eight-byte setup packet; anything shorter completes with
  // EINVAL.
  if (urb->buffer_length < 8) return complete(u, -EINVAL, 0);
  const ControlWrite setup{b[0],
                           b[1],
                           static_cast<std::uint16_t>(b[2] | b[3] << 8),
                           static_cast<std::uint16_t>(b[4] | b[5] << 8),
                           {}};
  // wLength is clamped to the space after the setup packet.
  const std::size_t length = std::min<std::size_t>(b[6] | b[7] << 8, urb->buffer_length - 8);
  // A standard GET_DESCRIPTOR for a string (type 3 in the value's high byte); index 0 returns the
  // one-entry language list.
  if (setup.requestType == 0x80 && setup.request == 6 && (setup.value >> 8) == 3) {
    std::vector<std::uint8_t> d;
    const std::uint8_t index = setup.value & 0xFF;
    if (index == 0) d = {4, 3, 0x09, 0x04};
    if (index == kManufacturerIndex && !m_identity.manufacturer.empty()) {
      d = stringDescriptor(m_identity.manufacturer);
    }
    if (index == kProductIndex && !m_identity.product.empty()) {
      // Each byte of the product text is widened to one UTF-16 unit.
      d = stringDescriptor(std::u16string(m_identity.product.begin(), m_identity.product.end()));
    }
    if (d.empty()) return complete(u, -EPIPE, 0);
    const std::size_t n = std::min(length, d.size());
    std::memcpy(b + 8, d.data(), n);
    return complete(u, 0, static_cast<int>(n));
  }
  // Vendor OUT requests are recorded with their data and accepted in full; any other request
  // stalls.
  if (setup.requestType == 0x40) {
    ControlWrite w = setup;
    w.data.assign(b + 8, b + 8 + length);
    m_controlWrites.push_back(std::move(w));
    return complete(u, 0, static_cast<int>(length));
  }
  complete(u, -EPIPE, 0);
}

void FakeBoard::bulk(Urb &u) {
  usbdevfs_urb *urb = urbOf(u.urb);
  const int length = urb->buffer_length;
  // The fault is consumed even when the endpoint is halted, so a fault set during a halt has no
  // effect.
  if (urb->endpoint == kEpReply) {
    const Fault fault = m_fault;
    m_fault = Fault::None;
    if (m_halted) return complete(u, -EPIPE, 0);
    switch (fault) {
      case Fault::Stall:
        m_halted = true;
        return complete(u, -EPIPE, 0);
      case Fault::Unplugged:
        m_gone = true;
        return complete(u, -ENODEV, 0);
      // Queued replies are dropped and the read waits unanswered until it is discarded or the
      // board is destroyed.
      case Fault::NoReply:
        m_replies.clear();
        m_waitingForReply.push_back(u);
        return;
      case Fault::ShortReply:
        // The reply copy is capped at 4 of its 8 bytes.
        u.replyLimit = 4;
        break;
      case Fault::None:
        break;
    }
    m_waitingForReply.push_back(u);
    return answerPendingReply();
  }
  if (urb->endpoint == kEpRegisterOut) {
    std::vector<std::uint8_t> packet(u.buffer->data, u.buffer->data + length);
    // Only eight-byte packets are interpreted; packets of any length are recorded and completed
    // with their full length.
    if (length == 8) {
      const std::uint32_t reg = le32(packet.data());
      if (reg & kReadBit) {
        std::vector<std::uint8_t> reply(8);
        putLe32(reply.data(), reg & ~kReadBit);
        putLe32(reply.data() + 4, m_registers[reg & ~kReadBit]);
        m_replies.push_back(std::move(reply));
      } else {
        m_registers[reg] = le32(packet.data() + 4);
      }
    }
    m_registerPackets.push_back(std::move(packet));
    complete(u, 0, length);
    // A read just queued a reply, which may answer a reply URB already waiting.
    return answerPendingReply();
  }
  complete(u, 0, length);
}

// Waiting reads and replies pair first in, first out; a 512-byte read under ShortReply gets
// min(512, 4, 8) = 4 bytes.
void FakeBoard::answerPendingReply() {
  while (!m_waitingForReply.empty() && !m_replies.empty()) {
    Urb u = m_waitingForReply.front();
    m_waitingForReply.pop_front();
    const std::vector<std::uint8_t> reply = std::move(m_replies.front());
    m_replies.pop_front();
    const int n = std::min({urbOf(u.urb)->buffer_length, u.replyLimit, 8});
    std::memcpy(u.buffer->data, reply.data(), static_cast<std::size_t>(n));
    complete(u, 0, n);
  }
}

// Status is a negative errno or 0, as usbdevfs reports it in the URB.
void FakeBoard::complete(Urb u, int status, int actual) {
  urbOf(u.urb)->status = status;
  urbOf(u.urb)->actual_length = actual;
  m_reapable.push_back(u);
}

// With nothing reapable the answer is EAGAIN while present and ENODEV after an unplug; otherwise
// the URB pointer is written back through the argument.
int FakeBoard::reap(UMockdevIoctlData *arg) {
  if (m_reapable.empty()) return m_gone ? ENODEV : EAGAIN;
  UMockdevIoctlData *target = resolve(arg, 0, sizeof(void *));
  if (!target) return EFAULT;
  Urb u = m_reapable.front();
  m_reapable.pop_front();
  umockdev_ioctl_data_set_ptr(target, 0, u.urb);
  m_released.push_back(target);
  m_released.push_back(u.buffer);
  m_released.push_back(u.urb);
  return 0;
}

// Only URBs waiting for a reply can be discarded; they complete with ENOENT so a later reap still
// returns them, and any other address gets EINVAL.
int FakeBoard::discard(UMockdevIoctlData *arg) {
  gulong address = 0;
  std::memcpy(&address, arg->data, sizeof address);
  auto it = std::find_if(m_waitingForReply.begin(), m_waitingForReply.end(),
                         [address](const Urb &u) { return u.clientAddress == address; });
  if (it == m_waitingForReply.end()) return EINVAL;
  Urb u = *it;
  m_waitingForReply.erase(it);
  ++m_discarded;
  complete(u, -ENOENT, 0);
  return 0;
}

void FakeBoard::release(Urb &u) {
  if (u.buffer) g_object_unref(u.buffer);
  if (u.urb) g_object_unref(u.urb);
  u.buffer = u.urb = nullptr;
}

Testbed::Testbed() : m_testbed(umockdev_testbed_new()) {
  // Without umockdev's preload the ioctl handler would never be reached, so construction fails
  // early.
  if (!umockdev_in_mock_environment()) {
    throw std::runtime_error("not running under umockdev's preload (umockdev-wrapper)");
  }
}

Testbed::~Testbed() {
  g_object_unref(m_testbed);
}

std::string Testbed::hostPath(const std::string &path) const {
  gchar *root = umockdev_testbed_get_root_dir(m_testbed);
  std::string out = std::string(root) + path;
  g_free(root);
  return out;
}

// All boards sit on bus 1, e.g. devnum 5 gives /dev/bus/usb/001/005.
std::string Testbed::nodePath(int devnum) {
  char path[32];
  std::snprintf(path, sizeof path, "/dev/bus/usb/001/%03d", devnum);
  return path;
}

// Builds a umockdev device record whose descriptors attribute is the hex of descriptors(); the
// returned sysfs path is what unplug expects.
std::string Testbed::plug(FakeBoard &board, int devnum) {
  std::string hex;
  char byte[3];
  for (std::uint8_t b : board.descriptors()) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    hex += byte;
  }
  char text[1024];
  std::snprintf(text, sizeof text,
                "P: /devices/pci0000:00/0000:00:14.0/usb1/1-%d\n"
                "N: bus/usb/001/%03d\n"
                "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=%s\n"
                "E: BUSNUM=001\nE: DEVNUM=%03d\n"
                "A: busnum=1\nA: devnum=%d\nA: speed=480\nA: bConfigurationValue=1\n"
                "H: descriptors=%s\n",
                devnum, devnum, nodePath(devnum).c_str(), devnum, devnum, hex.c_str());
  GError *error = nullptr;
  if (!umockdev_testbed_add_from_string(m_testbed, text, &error)) {
    std::string message = error ? error->message : "add_from_string failed";
    if (error) g_error_free(error);
    throw std::runtime_error(message);
  }
  if (!umockdev_testbed_attach_ioctl(m_testbed, nodePath(devnum).c_str(), board.handler(),
                                     &error)) {
    std::string message = error ? error->message : "attach_ioctl failed";
    if (error) g_error_free(error);
    throw std::runtime_error(message);
  }
  char path[96];
  std::snprintf(path, sizeof path, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%d", devnum);
  // Announced to udev monitors such as libusb's hotplug thread.
  umockdev_testbed_uevent(m_testbed, path, "add");
  return path;
}

void Testbed::unplug(const std::string &sysfsPath) {
  // The remove event goes out before the device leaves the testbed.
  umockdev_testbed_uevent(m_testbed, sysfsPath.c_str(), "remove");
  umockdev_testbed_remove_device(m_testbed, sysfsPath.c_str());
}

}  // namespace usbtest
