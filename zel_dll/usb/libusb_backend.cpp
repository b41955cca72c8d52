// The libusb-1.0 backend for real boards. Each device object has its own
// libusb context, and events are handled on the caller's thread while it waits
// for its own transfer.
#include <libusb.h>

#ifdef __unix__
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "notices.h"
#include "usb/backend.h"
#include "usb/usb_ids.h"

namespace zel::usb {

namespace {

// Maps libusb's completion status onto the backend-neutral enum. Generic errors and libusb's own
// time-outs both become Failed; transfers here are filled with a libusb time-out of 0 (none), and
// the device object does the timing itself.
TransferStatus fromLibusb(libusb_transfer_status s) {
  switch (s) {
    case LIBUSB_TRANSFER_COMPLETED:
      return TransferStatus::Completed;
    case LIBUSB_TRANSFER_CANCELLED:
      return TransferStatus::Cancelled;
    case LIBUSB_TRANSFER_STALL:
      return TransferStatus::Stalled;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return TransferStatus::NoDevice;
    case LIBUSB_TRANSFER_OVERFLOW:
      return TransferStatus::Overflow;
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_TIMED_OUT:
      break;
  }
  return TransferStatus::Failed;
}

// Owns one libusb_transfer from submission until it ends. m_completed is set only by the callback
// or by a refused submit. It is also the flag that libusb's *_completed event functions watch, so
// each wait loop returns as soon as this one transfer has finished.
class LibusbTransfer final : public PendingTransfer {
 public:
  // For control transfers `setupBuffer` holds the 8-byte setup packet plus the
  // data stage, and `data` is where an IN data stage is copied.
  LibusbTransfer(libusb_context *ctx, libusb_transfer *transfer, std::vector<std::uint8_t> setup,
                 std::uint8_t *data)
      : m_ctx(ctx), m_transfer(transfer), m_setup(std::move(setup)), m_data(data) {}

  // Cancelling only requests an end. Events must be handled until the callback marks the transfer
  // done, because libusb may write the caller's buffer until then.
  ~LibusbTransfer() override {
    if (!m_completed) {
      libusb_cancel_transfer(m_transfer);
      while (!m_completed) {
        if (libusb_handle_events_completed(m_ctx, &m_completed) < 0) break;
      }
    }
    // A transfer that libusb could not finish (its event loop failing) is
    // leaked rather than freed while it may still be written.
    if (m_completed) libusb_free_transfer(m_transfer);
  }

  // Must run before any wait, because the callback finds this object through user_data. A refused
  // submission is marked completed, so the destructor frees the transfer without cancelling it or
  // waiting for a callback that will never come.
  bool submit() {
    m_transfer->user_data = this;
    m_transfer->callback = &LibusbTransfer::onComplete;
    if (libusb_submit_transfer(m_transfer) != 0) {
      m_completed = 1;
      return false;
    }
    return true;
  }

  // Handles libusb events on the calling thread until the callback fires. With a limit, each round
  // is given only the time left until one fixed deadline, so wake-ups caused by other events do
  // not stretch the total wait. For example, with 1500 ms allowed and 400 ms gone, tv is {1 s,
  // 100000 us}.
  WaitOutcome wait(std::uint32_t timeoutMs) override {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_completed) {
      int rc;
      if (timeoutMs == kWaitForever) {
        rc = libusb_handle_events_completed(m_ctx, &m_completed);
      } else {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        // Reached only while the transfer is still pending, so a completion during the final round
        // is reported as Completed, not TimedOut.
        if (left.count() <= 0) return WaitOutcome::TimedOut;
        timeval tv{static_cast<time_t>(left.count() / 1000000),
                   static_cast<suseconds_t>(left.count() % 1000000)};
        rc = libusb_handle_events_timeout_completed(m_ctx, &tv, &m_completed);
      }
      // An interrupted event wait is retried. Any other libusb error ends the wait as Failed,
      // possibly with the transfer still in flight; the destructor then cancels it and waits.
      if (rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED) return WaitOutcome::Failed;
    }
    return WaitOutcome::Completed;
  }

  // A cancel request only; the end of the transfer is seen through a later wait() or the
  // destructor.
  void abort() override {
    if (!m_completed) libusb_cancel_transfer(m_transfer);
  }

  TransferStatus status() const override { return m_status; }
  std::size_t actualLength() const override { return m_actual; }

 private:
  // Runs inside libusb event handling on the waiting thread. For an IN control transfer the data
  // stage sits after the 8-byte setup in m_setup and is copied to m_data, limited to the
  // data-stage room. Bulk transfers have an empty m_setup and write the caller's buffer directly.
  // A negative actual length is read as 0.
  static void LIBUSB_CALL onComplete(libusb_transfer *transfer) {
    auto *self = static_cast<LibusbTransfer *>(transfer->user_data);
    self->m_status = fromLibusb(transfer->status);
    self->m_actual =
        transfer->actual_length > 0 ? static_cast<std::size_t>(transfer->actual_length) : 0;
    if (!self->m_setup.empty() && (self->m_setup[0] & LIBUSB_ENDPOINT_IN) && self->m_data) {
      std::size_t room = self->m_setup.size() - LIBUSB_CONTROL_SETUP_SIZE;
      std::memcpy(self->m_data, self->m_setup.data() + LIBUSB_CONTROL_SETUP_SIZE,
                  std::min(self->m_actual, room));
    }
    // Set last, so a waiter that sees completion also sees the status and length.
    self->m_completed = 1;
  }

  libusb_context *m_ctx;
  libusb_transfer *m_transfer;
  // Setup packet plus data stage for a control transfer, which libusb reads and writes while the
  // transfer runs; empty for bulk. It is owned here so that it lives as long as the transfer.
  std::vector<std::uint8_t> m_setup;
  std::uint8_t *m_data;
  // An int because libusb's *_completed event functions take a pointer to int.
  int m_completed = 0;
  TransferStatus m_status = TransferStatus::Failed;
  std::size_t m_actual = 0;
};

// Holds at most one open matching device. m_handle marks it open, and the descriptors, name and
// endpoint table are snapshots taken at open and cleared by close.
class LibusbBackend final : public Backend {
 public:
  // A failed libusb_init leaves m_ctx null. Enumeration then finds nothing, so the backend reports
  // zero devices and every open fails.
  LibusbBackend() : m_ids(configuredUsbIds()) {
    if (libusb_init(&m_ctx) != 0) m_ctx = nullptr;
  }

  ~LibusbBackend() override {
    close();
    if (m_ctx) libusb_exit(m_ctx);
  }

  int deviceCount() override {
    int count = 0;
    forEachMatch([&count](libusb_device *) {
      ++count;
      return false;
    });
    // Capped at 255 because open() takes an 8-bit index.
    return std::min(count, 255);
  }

  // Indices count only devices with configured ids, in libusb's list order. The chosen device gets
  // its own reference before forEachMatch frees the list, and that reference is dropped once
  // libusb_open holds one. A partial open is undone by close().
  bool open(std::uint8_t index) override {
    close();
    libusb_device *found = nullptr;
    int i = 0;
    forEachMatch([&](libusb_device *dev) {
      if (i++ != index) return false;
      found = libusb_ref_device(dev);
      return true;
    });
    if (!found) return false;
    bool ok = openDevice(found);
    libusb_unref_device(found);
    if (!ok) close();
    return ok;
  }

  // The interface is released before the handle is closed, and only if it was claimed. The cached
  // descriptor bytes stay but cannot be read while m_handle is null.
  void close() override {
    if (!m_handle) return;
    if (m_claimed) libusb_release_interface(m_handle, m_interfaceNumber);
    libusb_close(m_handle);
    m_handle = nullptr;
    m_claimed = false;
    m_endpoints.clear();
    m_name.clear();
    m_manufacturer.clear();
  }

  bool isOpen() const override { return m_handle != nullptr; }
  std::string deviceName() const override { return m_name; }
  std::vector<std::uint8_t> manufacturerString() const override { return m_manufacturer; }

  bool configDescriptor(std::uint8_t out[9]) const override {
    if (!m_handle) return false;
    std::memcpy(out, m_config, 9);
    return true;
  }

  bool interfaceDescriptor(std::uint8_t out[9]) const override {
    if (!m_handle) return false;
    std::memcpy(out, m_interface, 9);
    return true;
  }

  // An unclaimed interface reports no endpoints, so the device object finds no bulk endpoint to
  // transfer on.
  std::vector<EndpointInfo> endpoints() const override {
    return m_claimed ? m_endpoints : std::vector<EndpointInfo>{};
  }

  std::unique_ptr<PendingTransfer> beginBulk(std::uint8_t endpoint, std::uint8_t *buffer,
                                             std::size_t length) override {
    // The length is capped at 0x7FFFFFFF because libusb takes it as an int. No callback is set
    // here; submit() installs it. If submit fails, the unique_ptr destroys the object, which frees
    // the transfer.
    if (!m_handle || length > 0x7FFFFFFF) return nullptr;
    libusb_transfer *t = libusb_alloc_transfer(0);
    if (!t) return nullptr;
    libusb_fill_bulk_transfer(t, m_handle, endpoint, buffer, static_cast<int>(length), nullptr,
                              nullptr, 0);
    auto pending = std::make_unique<LibusbTransfer>(m_ctx, t, std::vector<std::uint8_t>{}, nullptr);
    if (!pending->submit()) return nullptr;
    return pending;
  }

  std::unique_ptr<PendingTransfer> beginControl(const SetupPacket &setup,
                                                std::uint8_t *data) override {
    if (!m_handle) return nullptr;
    libusb_transfer *t = libusb_alloc_transfer(0);
    if (!t) return nullptr;
    // Setup and data stage share one buffer, as libusb expects. OUT data is copied in now, and IN
    // data is copied out by the callback. A setup length of 0 gives an 8-byte buffer with no data
    // stage.
    std::vector<std::uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + setup.length);
    libusb_fill_control_setup(buffer.data(), setup.requestType, setup.request, setup.value,
                              setup.index, setup.length);
    if (!(setup.requestType & LIBUSB_ENDPOINT_IN) && data && setup.length) {
      std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, setup.length);
    }
    std::uint8_t *raw = buffer.data();
    auto pending = std::make_unique<LibusbTransfer>(m_ctx, t, std::move(buffer), data);
    // The vector's storage moved with it, so `raw` still points at it.
    libusb_fill_control_transfer(t, m_handle, raw, nullptr, nullptr, 0);
    if (!pending->submit()) return nullptr;
    return pending;
  }

  bool resetEndpoint(std::uint8_t endpoint) override {
    // Clears a halt on the endpoint; refused when the interface is not claimed.
    return m_handle && m_claimed && libusb_clear_halt(m_handle, endpoint) == 0;
  }

  std::string noBoardNotice() const override { return libusbNoBoardNotice(m_ids); }

 private:
  // Calls visit for each listed device whose vendor/product pair is in m_ids, stopping when visit
  // returns true. Devices whose descriptor cannot be read are skipped. The list is freed with
  // unreferencing, so visit must add its own reference to keep a device. A negative count means no
  // list was allocated.
  template <typename F>
  void forEachMatch(F &&visit) {
    if (!m_ctx) return;
    libusb_device **list = nullptr;
    ssize_t n = libusb_get_device_list(m_ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor d{};
      if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
      UsbId id{d.idVendor, d.idProduct};
      if (std::find(m_ids.begin(), m_ids.end(), id) == m_ids.end()) continue;
      if (visit(list[i])) break;
    }
    if (n >= 0) libusb_free_device_list(list, 1);
  }

  // A failure after libusb_open leaves m_handle set, and the caller's close() closes it. Only the
  // first alternate setting of the first interface is used, and its endpoints become the table.
  bool openDevice(libusb_device *dev) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(dev, &d) != 0) return false;
    const int rc = libusb_open(dev, &m_handle);
    if (rc != 0) {
      m_handle = nullptr;
      const std::string notice = libusbOpenNotice(
          rc, d.idVendor, d.idProduct, libusb_get_bus_number(dev), libusb_get_device_address(dev));
      // libusbOpenNotice is empty for anything but an access refusal; noticeOnce keeps a repeated
      // refusal from printing twice.
      if (!notice.empty()) noticeOnce(notice);
      return false;
    }
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_active_config_descriptor(dev, &config) != 0 || !config) return false;
    // Rebuilt from the parsed descriptor in standard wire order, with wTotalLength little-endian;
    // a total of 32 gives the bytes 0x20, 0x00.
    const std::uint8_t c[9] = {9,
                               LIBUSB_DT_CONFIG,
                               static_cast<std::uint8_t>(config->wTotalLength & 0xFF),
                               static_cast<std::uint8_t>(config->wTotalLength >> 8),
                               config->bNumInterfaces,
                               config->bConfigurationValue,
                               config->iConfiguration,
                               config->bmAttributes,
                               config->MaxPower};
    std::memcpy(m_config, c, 9);
    // Zeroed first, so a configuration without interfaces reports a blank interface descriptor and
    // no endpoints.
    std::memset(m_interface, 0, 9);
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
      const libusb_interface_descriptor &alt = config->interface[0].altsetting[0];
      const std::uint8_t i[9] = {9,
                                 LIBUSB_DT_INTERFACE,
                                 alt.bInterfaceNumber,
                                 alt.bAlternateSetting,
                                 alt.bNumEndpoints,
                                 alt.bInterfaceClass,
                                 alt.bInterfaceSubClass,
                                 alt.bInterfaceProtocol,
                                 alt.iInterface};
      std::memcpy(m_interface, i, 9);
      m_interfaceNumber = alt.bInterfaceNumber;
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        m_endpoints.push_back({alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes,
                               alt.endpoint[e].wMaxPacketSize});
      }
    }
    libusb_free_config_descriptor(config);

    readStrings(d);
    // Without the interface no transfer can run; the device stays open for
    // its name and descriptors, and its endpoint table stays empty.
    libusb_set_auto_detach_kernel_driver(m_handle, 1);
    // Auto-detach, set just before, lets the claim succeed while a kernel driver holds the
    // interface, on platforms that support it; its result is not checked. A failed claim still
    // returns true.
    m_claimed = libusb_claim_interface(m_handle, m_interfaceNumber) == 0;
    return true;
  }

  // The product name falls back to hex vid:pid; vendor 0x1f and product 0x2a give "001f:002a". The
  // manufacturer string is read raw in the first language listed by string descriptor 0.
  void readStrings(const libusb_device_descriptor &d) {
    unsigned char text[256] = {};
    if (d.iProduct &&
        libusb_get_string_descriptor_ascii(m_handle, d.iProduct, text, sizeof text - 1) > 0) {
      m_name = reinterpret_cast<const char *>(text);
    }
    if (m_name.empty()) {
      char id[16];
      std::snprintf(id, sizeof id, "%04x:%04x", d.idVendor, d.idProduct);
      m_name = id;
    }
    if (!d.iManufacturer) return;
    unsigned char langs[255] = {};
    int n = libusb_get_string_descriptor(m_handle, 0, 0, langs, sizeof langs);
    if (n < 4) return;
    // Bytes 2-3 of the language table hold the first LANGID, little-endian.
    std::uint16_t lang = static_cast<std::uint16_t>(langs[2] | langs[3] << 8);
    unsigned char raw[255] = {};
    n = libusb_get_string_descriptor(m_handle, d.iManufacturer, lang, raw, sizeof raw);
    if (n < 2 || raw[1] != LIBUSB_DT_STRING) return;
    // bLength counts the 2-byte header and is capped at the bytes received. n = 20 with bLength 18
    // keeps bytes 2..17, which is 8 UTF-16 units. A bLength below 2 gives an empty string.
    int len = std::min<int>(n, raw[0]);
    m_manufacturer.assign(raw + 2, raw + std::max(len, 2));
  }

  std::vector<UsbId> m_ids;
  libusb_context *m_ctx = nullptr;
  libusb_device_handle *m_handle = nullptr;
  bool m_claimed = false;
  int m_interfaceNumber = 0;
  std::uint8_t m_config[9] = {};
  std::uint8_t m_interface[9] = {};
  std::vector<EndpointInfo> m_endpoints;
  std::string m_name;
  std::vector<std::uint8_t> m_manufacturer;
};

}  // namespace

namespace {

#ifdef __unix__
// Group and user names by number; empty when unknown. The _r forms, since
// any thread may open a device.
std::string groupName(gid_t gid) {
  std::vector<char> buffer(4096);
  group entry{};
  group *found = nullptr;
  // A record larger than the 4096-byte buffer makes getgrgid_r fail, and the name is then treated
  // as unknown.
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return found->gr_name;
}

// Checks the effective and supplementary groups the process holds now, which the kernel checks,
// unlike the database that userListedInGroup reads.
bool processHasGroup(gid_t gid) {
  if (getegid() == gid) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = getgroups(n, groups.data());
  // The list can shrink between the two calls, so only the `got` entries returned are searched.
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The user's groups as the group database lists them now.
bool userListedInGroup(const char *user, gid_t primary, gid_t gid) {
  // When the buffer is short, getgrouplist reports the size it needs in count. The buffer grows to
  // that size or to double, whichever is larger, for at most four tries starting at 32. A user
  // never answered counts as not listed.
  int n = 32;
  std::vector<gid_t> groups;
  for (int tries = 0; tries < 4; ++tries) {
    groups.resize(static_cast<std::size_t>(n));
    int count = n;
    if (getgrouplist(user, primary, groups.data(), &count) >= 0) {
      return std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
    }
    n = std::max(count, n * 2);
  }
  return false;
}

// libusb says only that the open was refused; the node says whether a udev
// rule gave it to a group (ours: plugdev, and the seat's user by uaccess), and
// the group database whether this user is in that group.
DeniedAccess deniedAccess(const std::string &node) {
  DeniedAccess why;
  struct stat st {};
  constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
  // No reason is given when the node cannot be stat'ed, belongs to group 0, or lacks group read
  // and write, because joining a group would not help then.
  if (::stat(node.c_str(), &st) != 0 || st.st_gid == 0 ||
      (st.st_mode & kGroupReadWrite) != kGroupReadWrite) {
    return why;
  }
  // In the group already: something else refuses, which no advice here fits.
  if (processHasGroup(st.st_gid)) return why;
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd *user = nullptr;
  why.group = groupName(st.st_gid);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &user) != 0 || !user ||
      why.group.empty()) {
    return why;
  }
  why.user = user->pw_name;
  // Listed in the database but absent from the process's groups means the membership was added
  // after this login.
  why.reason = userListedInGroup(user->pw_name, user->pw_gid, st.st_gid)
                   ? DeniedAccess::Reason::NotYetInGroup
                   : DeniedAccess::Reason::NotInGroup;
  return why;
}
#else
// Device nodes and groups are a Unix matter.
DeniedAccess deniedAccess(const std::string &) {
  return {};
}
#endif

}  // namespace

std::string libusbOpenNotice(int libusbError, std::uint16_t vendorId, std::uint16_t productId,
                             int bus, int address) {
  if (libusbError != LIBUSB_ERROR_ACCESS) return {};
  char node[32];
  // The node path follows the /dev/bus/usb layout; bus 1, address 7 gives /dev/bus/usb/001/007.
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, address);
  char device[64];
  std::snprintf(device, sizeof device, "%04x:%04x at %s", vendorId, productId, node);
  return accessDeniedNotice(device, deniedAccess(node));
}

std::string libusbNoBoardNotice(const std::vector<UsbId> &ids) {
  return zel::noBoardNotice("USB ids " + usbIdsText(ids), "Using a real board");
}

std::unique_ptr<Backend> makeLibusbBackend() {
  return std::make_unique<LibusbBackend>();
}

}  // namespace zel::usb
