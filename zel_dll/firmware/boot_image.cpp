/*
 * Turns parsed data records into a C2 boot image in two passes. The first merges every record's
 * bytes into a 64 KiB RAM array, with a bitset marking each address that was given, and rejects
 * conflicting bytes. The second walks the bitset in address order, emits each run of marked
 * addresses as records after the header, and ends with the CPUCS record.
 */
#include "firmware/boot_image.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <memory>

namespace zel {
namespace {

// Record lengths and addresses go out high byte first; the header ids use the little-endian form
// below.
void putBigEndian(std::vector<std::uint8_t> &out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void putLittleEndian(std::vector<std::uint8_t> &out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

constexpr std::uint16_t kCpucs = 0xE600;

// Addresses as the tool's other numbers are written: hexadecimal.
std::string hexAddress(std::size_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04zx", address);
  return text;
}

std::string atLine(std::size_t line) {
  return line == 0 ? std::string() : "line " + std::to_string(line) + ": ";
}

}  // namespace

bool BuildC2Image(const std::vector<HexRecord> &records, const C2Header &header,
                  std::vector<std::uint8_t> &image, std::string &error) {
  // Both tables live on the heap, not the stack; the bitset is what tells a loaded 0xFF from an
  // unloaded one.
  auto ram = std::make_unique<std::array<std::uint8_t, kFirmwareImageLimit>>();
  auto used = std::make_unique<std::bitset<kFirmwareImageLimit>>();
  for (auto record = records.begin(); record != records.end(); ++record) {
    if (record->address + record->data.size() > kFirmwareImageLimit) {
      error = atLine(record->line) + kAddressOverLimitText;
      return false;
    }
    for (std::size_t i = 0; i < record->data.size(); ++i) {
      const std::size_t a = record->address + i;
      // A repeated address with the same byte is accepted; only a different byte fails.
      if (used->test(a) && (*ram)[a] != record->data[i]) {
        error =
            atLine(record->line) + "two records give address " + hexAddress(a) + " different bytes";
        // The record that gave the byte first.
        const auto first = std::find_if(records.begin(), record, [a](const HexRecord &r) {
          return r.address <= a && a < r.address + r.data.size();
        });
        if (first != record && first->line != 0)
          error += " (the other is on line " + std::to_string(first->line) + ")";
        return false;
      }
      used->set(a);
      (*ram)[a] = record->data[i];
    }
  }

  std::vector<std::uint8_t> out{kC2Marker};
  putLittleEndian(out, header.vendorId);
  putLittleEndian(out, header.productId);
  putLittleEndian(out, header.deviceId);
  out.push_back(header.config);
  for (std::size_t a = 0; a < kFirmwareImageLimit;) {
    if (!used->test(a)) {
      ++a;
      continue;
    }
    std::size_t n = 0;
    while (a + n < kFirmwareImageLimit && n < kC2MaxRecordLength && used->test(a + n)) ++n;
    putBigEndian(out, static_cast<std::uint16_t>(n));
    putBigEndian(out, static_cast<std::uint16_t>(a));
    out.insert(out.end(), ram->begin() + static_cast<std::ptrdiff_t>(a),
               ram->begin() + static_cast<std::ptrdiff_t>(a + n));
    a += n;
  }
  putBigEndian(out, kIicEndRecordLength);
  putBigEndian(out, kCpucs);
  out.push_back(0x00);
  // Each record adds 4 header bytes, so many short runs can push the image over the limit even
  // when the data fits.
  if (out.size() > kFirmwareImageLimit) {
    error = "the image is larger than 65535 bytes";
    return false;
  }
  image = std::move(out);
  return true;
}

}  // namespace zel
