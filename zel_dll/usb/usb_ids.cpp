#include "usb/usb_ids.h"

#include <cstdlib>
#include <sstream>

namespace zel::usb {

namespace {

bool parseHex16(const std::string &text, std::uint16_t *out) {
  if (text.empty() || text.size() > 4) return false;
  if (text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  *out = static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
  return true;
}

}  // namespace

std::vector<UsbId> defaultUsbIds() {
  return {{0x04B4, 0x8613}, {0x04B4, 0x1004}};
}

std::vector<UsbId> parseUsbIds(const std::string &text) {
  std::vector<UsbId> ids;
  std::istringstream in(text);
  std::string entry;
  while (std::getline(in, entry, ',')) {
    std::size_t b = entry.find_first_not_of(" \t");
    std::size_t e = entry.find_last_not_of(" \t");
    if (b == std::string::npos) continue;
    entry = entry.substr(b, e - b + 1);
    std::size_t colon = entry.find(':');
    if (colon == std::string::npos) continue;
    UsbId id{};
    if (parseHex16(entry.substr(0, colon), &id.vendorId) &&
        parseHex16(entry.substr(colon + 1), &id.productId)) {
      ids.push_back(id);
    }
  }
  return ids;
}

std::vector<UsbId> configuredUsbIds() {
  const char *text = std::getenv("ZEL_USB_IDS");
  if (text) {
    std::vector<UsbId> ids = parseUsbIds(text);
    if (!ids.empty()) return ids;
  }
  return defaultUsbIds();
}

}  // namespace zel::usb
