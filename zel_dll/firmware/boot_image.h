// Lays firmware out as an EZ-USB FX2 boot image in the chip maker's C2 load
// layout: 0xC2, vendor, product and device ids (little-endian), a
// configuration byte; then records {length, address} (big-endian) with data;
// then the end record that writes 0x00 to CPUCS (0xE600) and so starts the
// 8051. The RAM loader and the chip's EEPROM boot both read this layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/intel_hex.h"

namespace zel {

inline constexpr std::uint8_t kC2Marker = 0xC2;
// The chip's EEPROM loader takes at most 1023 data bytes a record.
inline constexpr std::size_t kC2MaxRecordLength = 1023;

struct C2Header {
  std::uint16_t vendorId = 0x04B4;
  std::uint16_t productId = 0x8613;
  std::uint16_t deviceId = 0x0000;
  std::uint8_t config = 0x00;  // bit 6: I2C at 400 kHz
};

// Builds the image from data records: bytes are merged by address, runs of
// consecutive addresses become records of at most kC2MaxRecordLength bytes.
// False with a message when two records give one address different bytes or
// the image would exceed the loader's 65,535-byte file limit; the message
// gives addresses in hexadecimal and names the records' lines where they
// have one.
bool BuildC2Image(const std::vector<HexRecord> &records, const C2Header &header,
                  std::vector<std::uint8_t> &image, std::string &error);

}  // namespace zel
