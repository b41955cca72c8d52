// USB ids of the board: the blank EZ-USB FX2 and the application firmware.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel::usb {

struct UsbId {
  std::uint16_t vendorId;
  std::uint16_t productId;
  bool operator==(const UsbId &o) const {
    return vendorId == o.vendorId && productId == o.productId;
  }
};

// Ids matched when ZEL_USB_IDS is not set: 04b4:8613 (blank FX2) and
// 04b4:1004 (the application firmware).
std::vector<UsbId> defaultUsbIds();

// Parses "vid:pid,vid:pid,..." (hexadecimal); entries that do not parse are
// skipped, and added to `rejected` when it is given.
std::vector<UsbId> parseUsbIds(const std::string &text,
                               std::vector<std::string> *rejected = nullptr);

// What standard error is told about the ZEL_USB_IDS value `text`: empty when
// every entry is an id; else a line naming the variable, the value and the
// entries skipped, and whether the defaults are used instead.
std::string usbIdsNotice(const std::string &text);

// "04b4:8613 04b4:1004": the ids as ZEL_USB_IDS writes them, space-separated.
std::string usbIdsText(const std::vector<UsbId> &ids);

// ZEL_USB_IDS when it is set and gives at least one id, else the defaults.
// A value with entries that are no id is reported once (usbIdsNotice).
std::vector<UsbId> configuredUsbIds();

}  // namespace zel::usb
