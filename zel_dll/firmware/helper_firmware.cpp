/*
 * Holds the helper firmware's HEX lines as a constant table and copies them into a process-wide
 * list that the EEPROM path parses.
 */
#include "firmware/helper_firmware.h"

#include <iterator>

namespace zel {
namespace {

const char *const kHelperHex[] = {
#include "firmware/vendax_hex.inc"
};

}  // namespace

const char *const *helperFirmwareHex(std::size_t &count) {
  count = std::size(kHelperHex);
  return kHelperHex;
}

std::vector<std::string> &HelperFirmwareLines() {
  static std::vector<std::string> lines;
  return lines;
}

void BuildHelperFirmwareTable() {
  std::vector<std::string> &lines = HelperFirmwareLines();
  // Calling this twice leaves each line in the list twice.
  lines.insert(lines.end(), std::begin(kHelperHex), std::end(kHelperHex));
}

}  // namespace zel
