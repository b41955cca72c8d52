// Intel HEX text: the helper firmware's record lines as the EEPROM path reads
// them, and a strict reader of whole files for the boot-image tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/iic_image.h"

namespace zel {

// Hexadecimal text to a number: case is ignored and a leading "0x" is dropped
// when more characters follow. Reading stops at the first character that is
// not a hexadecimal digit; digits beyond the eighth shift the first ones out.
std::uint32_t HexToInt(std::string_view text);

// Loads the data records (type 00) of lines into image (reset to 0xFF):
// first removes from lines every non-empty line of another type, then copies
// each data record's bytes to its address. end gets the highest record end,
// start the lowest record address. False, with image contents undefined, for
// a line that is not a whole record (no ':', too short for its byte count,
// a character that is not a hexadecimal digit) or one whose bytes would end
// above 65,535. The checksums are not looked at.
bool ParseHexRecords(std::vector<std::string> &lines, RamImage &image, std::uint32_t &end,
                     std::uint32_t &start);

struct HexRecord {
  std::uint16_t address = 0;
  std::vector<std::uint8_t> data;
  std::size_t line = 0;  // in the file it was read from; 0: none
};

// Reads an Intel HEX file for a 16-bit address space: data records, an
// end-of-file record that must come, start-address records (ignored) and
// extended-address records only with base 0. Every record's checksum is
// checked. False with a message naming the line for anything else.
bool ReadIntelHex(std::string_view text, std::vector<HexRecord> &records, std::string &error);

}  // namespace zel
