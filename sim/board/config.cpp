/*
 * Builds board configurations: the application firmware's USB identity, the blank and programmed
 * presets, and a parser for the semicolon- and comma-separated board list. Each board entry starts
 * from the programmed preset, and its items are applied in order, so a later item with the same
 * key overrides an earlier one. Refused items go to the optional errors string without stopping
 * the parse. Firmware state, version and interface count are applied only after all items are
 * read.
 */
#include "board/config.h"

#include <cstdlib>
#include <sstream>

namespace sim {

namespace {

std::vector<EndpointConfig> applicationEndpoints() {
  return {{0x02, kEndpointBulk, 512},
          {0x04, kEndpointBulk, 512},
          {0x86, kEndpointBulk, 512},
          {0x81, kEndpointInterrupt, 64}};
}

// Strips spaces and tabs only; an all-blank string gives an empty one.
std::string trim(const std::string &s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Empty middle parts are kept, so "a;;b" gives "a", "" and "b". A trailing separator adds no part,
// because the final getline extracts nothing and fails.
std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(trim(part));
  return parts;
}

// Only decimal digits pass, so signs, spaces, hex and empty text are refused before strtoul runs.
// An overflowing number becomes ULONG_MAX and fails the max check. With max 1048576, "2048" passes
// while "-1" and "0x10" fail.
bool parseUnsigned(const std::string &text, unsigned long max, unsigned long *out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  char *end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (*end != '\0' || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

UsbIdentity applicationIdentity() {
  UsbIdentity id;
  id.vendorId = kCypressVendorId;
  id.productId = kApplicationProductId;
  id.product = kApplicationProduct;
  id.manufacturer = kApplicationManufacturer;
  id.endpoints = applicationEndpoints();
  return id;
}

BoardConfig BoardConfig::blank() {
  BoardConfig c;
  // Value-initialized, so the blank preset takes the UsbIdentity defaults: the blank FX2 product
  // id, no strings and no endpoints.
  c.usb = UsbIdentity{};
  return c;
}

BoardConfig BoardConfig::programmed() {
  BoardConfig c;
  c.usb = applicationIdentity();
  return c;
}

std::vector<BoardConfig> parseBoardList(const std::string &text, std::string *errors) {
  std::vector<BoardConfig> boards;
  std::string trimmed = trim(text);
  // Only the whole text being "none" means no boards; "none" as an item inside an entry is refused
  // as not an item.
  if (trimmed.empty() || trimmed == "none") return boards;
  // One entry per refused item; a known key with a bad value says what the
  // key takes, since the item is not unknown.
  auto fail = [errors](const std::string &item, const std::string &key) {
    if (!errors) return;
    // The key picks the message. For "dmd=9" the key is dmd, so the reason lists the values dmd
    // takes, and "blank=1" reports that blank takes no value.
    std::string why = "not an item";
    if (key == "blank" || key == "programmed") why = key + " takes no value";
    if (key == "dmd") why = "dmd takes 1, 2, 3 or none";
    if (key == "mem") why = "mem takes a whole number of MiB up to 1048576";
    if (key == "interfaces") why = "interfaces takes 1 to 32";
    if (key == "version") why = "version takes =<text>";
    *errors += (errors->empty() ? "" : "; ") + ("'" + item + "' ignored, ") + why;
  };
  for (const std::string &boardText : split(trimmed, ';')) {
    // Empty entries, as in "blank;;mem=512", add no board.
    if (boardText.empty()) continue;
    // Items change this preset, so "mem=512" alone gives a programmed board with 512 MiB.
    BoardConfig c = BoardConfig::programmed();
    bool blank = false;
    std::u16string version;
    // Kept aside and written into the identity only at the end, because choosing the blank
    // identity there replaces the whole UsbIdentity.
    std::uint8_t interfaces = 1;
    for (const std::string &item : split(boardText, ',')) {
      std::size_t eq = item.find('=');
      std::string key = trim(item.substr(0, eq));
      std::string value = eq == std::string::npos ? std::string() : trim(item.substr(eq + 1));
      unsigned long n = 0;
      // Empty items from doubled commas are skipped without an error.
      if (item.empty()) {
        continue;
      } else if (eq == std::string::npos && key == "blank") {
        blank = true;
      } else if (eq == std::string::npos && key == "programmed") {
        blank = false;
      } else if (key == "dmd" && value == "none") {
        c.dmdType = 255;
      } else if (key == "dmd" && parseUnsigned(value, 3, &n) && n >= 1) {
        c.dmdType = static_cast<std::uint32_t>(n);
      } else if (key == "mem" && parseUnsigned(value, 1u << 20, &n)) {
        c.memoryMiB = static_cast<std::uint32_t>(n);
      } else if (key == "interfaces" && parseUnsigned(value, 32, &n) && n >= 1) {
        interfaces = static_cast<std::uint8_t>(n);
      } else if (key == "version" && eq != std::string::npos) {
        // Each byte is widened to one UTF-16 unit; multibyte UTF-8 text is not decoded. A later
        // "version=" empties it again.
        version.assign(value.begin(), value.end());
      } else {
        fail(item, key);
      }
    }
    // The last of blank and programmed wins, and a version given for a blank board is dropped.
    if (blank) c.usb = BoardConfig::blank().usb;
    if (!blank && !version.empty()) c.usb.manufacturer = version;
    // Set for blank and programmed identities alike.
    c.usb.interfaces = interfaces;
    boards.push_back(c);
  }
  return boards;
}

}  // namespace sim
