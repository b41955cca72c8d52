/*
 * Reads the board's USB ids from ZEL_USB_IDS, falls back to the two built-in ids, and writes ids
 * back as text. configuredUsbIds parses the value twice: once through usbIdsNotice to build a
 * one-off warning, and once for the ids it returns.
 */
#include "usb/usb_ids.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "notices.h"

namespace zel::usb {

namespace {

bool parseHex16(const std::string &text, std::uint16_t *out) {
  // At most four hex digits, so the strtoul result fits 16 bits. Signs, blanks and a "0x" prefix,
  // which strtoul would accept, fail the character check.
  if (text.empty() || text.size() > 4) return false;
  if (text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  *out = static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
  return true;
}

}  // namespace

std::vector<UsbId> defaultUsbIds() {
  return {{0x04B4, 0x8613}, {0x04B4, 0x1004}};
}

std::vector<UsbId> parseUsbIds(const std::string &text, std::vector<std::string> *rejected) {
  std::vector<UsbId> ids;
  std::istringstream in(text);
  std::string entry;
  while (std::getline(in, entry, ',')) {
    std::size_t b = entry.find_first_not_of(" \t");
    std::size_t e = entry.find_last_not_of(" \t");
    // Blank entries, as in "a,,b", are dropped without being counted as rejected.
    if (b == std::string::npos) continue;
    entry = entry.substr(b, e - b + 1);
    // Only the first colon splits the entry, so in "04b4:12:34" the product part "12:34" fails.
    const std::size_t colon = entry.find(':');
    UsbId id{};
    if (colon != std::string::npos && parseHex16(entry.substr(0, colon), &id.vendorId) &&
        parseHex16(entry.substr(colon + 1), &id.productId)) {
      ids.push_back(id);
    } else if (rejected) {
      rejected->push_back(entry);
    }
  }
  return ids;
}

std::string usbIdsText(const std::vector<UsbId> &ids) {
  std::string text;
  for (const UsbId &id : ids) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%s%04x:%04x", text.empty() ? "" : " ", id.vendorId,
                  id.productId);
    text += hex;
  }
  return text;
}

std::string usbIdsNotice(const std::string &text) {
  std::vector<std::string> rejected;
  const bool none = parseUsbIds(text, &rejected).empty();
  // For example, "xyz" gives "... skipping 'xyz' (not a hexadecimal vid:pid); using 04b4:8613
  // 04b4:1004".
  if (rejected.empty() && !none) return {};
  std::string line = "zel_dll: ZEL_USB_IDS=\"" + text + "\":";
  for (std::size_t i = 0; i < rejected.size(); ++i) {
    line += (i == 0 ? " skipping '" : ", '") + rejected[i] + "'";
  }
  if (!rejected.empty()) line += " (not a hexadecimal vid:pid)";
  if (none)
    line += (rejected.empty() ? " no id given; using " : "; using ") + usbIdsText(defaultUsbIds());
  return line;
}

std::vector<UsbId> configuredUsbIds() {
  const char *text = std::getenv("ZEL_USB_IDS");
  // An empty value means unset, as for the other settings.
  if (!text || text[0] == '\0') return defaultUsbIds();
  const std::string notice = usbIdsNotice(text);
  if (!notice.empty()) noticeOnce(notice);
  std::vector<UsbId> ids = parseUsbIds(text);
  return ids.empty() ? defaultUsbIds() : ids;
}

}  // namespace zel::usb
