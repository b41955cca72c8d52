/*
 * Two Intel HEX readers share one digit decoder. ParseHexRecords is lenient: it drops non-data
 * lines from the caller's list, then writes data bytes straight into a RAM image without checking
 * checksums. ReadIntelHex is strict: it splits text into lines, decodes each record into bytes,
 * checks count and checksum, and collects data records with their line numbers until the
 * end-of-file record.
 */
#include "firmware/intel_hex.h"

#include <algorithm>
#include <cstddef>

namespace zel {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool allHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return hexDigit(c) >= 0; });
}

// n hexadecimal characters at pos, all checked to be digits by the caller.
std::uint32_t field(std::string_view line, std::size_t pos, std::size_t n) {
  return HexToInt(line.substr(pos, n));
}

// ":" count(2) address(4) type(2) data(2 x count) checksum(2)
constexpr std::size_t kCountAt = 1;
constexpr std::size_t kAddressAt = 3;
constexpr std::size_t kTypeAt = 7;
constexpr std::size_t kDataAt = 9;

}  // namespace

// Example: "0x1A" gives 26, and so does "1AZ", where reading stops at Z; "0x" alone keeps its
// prefix and gives 0.
std::uint32_t HexToInt(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  std::uint32_t value = 0;
  for (char c : text) {
    const int digit = hexDigit(c);
    if (digit < 0) break;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

bool ParseHexRecords(std::vector<std::string> &lines, RamImage &image, std::uint32_t &end,
                     std::uint32_t &start) {
  // Walking from the back means each erase shifts only lines already visited. Lines shorter than
  // the type field stay and are judged below.
  for (std::size_t i = lines.size(); i-- > 0;) {
    const std::string &line = lines[i];
    if (line.size() >= kDataAt && line.compare(kTypeAt, 2, "00") != 0) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  end = 0;
  start = kFirmwareImageLimit;
  image.assign(kFirmwareImageLimit, 0xFF);
  for (const std::string &text : lines) {
    if (text.empty()) continue;
    const std::string_view line(text);
    // Only the count, address and type digits are checked here; the data digits are checked once
    // the count is known.
    if (line[0] != ':' || line.size() < kDataAt || !allHex(line.substr(1, kDataAt - 1))) {
      return false;
    }
    const std::uint32_t address = field(line, kAddressAt, 4);
    const std::uint32_t count = field(line, kCountAt, 2);
    // Example: address 0xFFF0 with count 0x10 ends at 0x10000, above the limit, and is refused.
    if (address >= kFirmwareImageLimit || address + count > kFirmwareImageLimit) return false;
    if (line.size() < kDataAt + 2 * count || !allHex(line.substr(kDataAt, 2 * count))) {
      return false;
    }
    start = std::min(start, address);
    for (std::uint32_t i = 0; i < count; ++i) {
      image[address + i] = static_cast<std::uint8_t>(field(line, kDataAt + 2 * i, 2));
    }
    end = std::max(end, address + count);
  }
  return true;
}

bool ReadIntelHex(std::string_view text, std::vector<HexRecord> &records, std::string &error) {
  records.clear();
  std::size_t lineNumber = 0;
  auto fail = [&](const char *what) {
    error = "line " + std::to_string(lineNumber) + ": " + what;
    return false;
  };
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    // Trailing CR, spaces and tabs are cut, so files with CRLF line ends pass.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    if (line[0] != ':') return fail("a record must begin with ':'");
    const std::string_view digits = line.substr(1);
    if (!allHex(digits) || digits.size() % 2 != 0) return fail("not an even run of hex digits");
    // Count, two address bytes, type and checksum make the 5-byte minimum, which is 10 digits.
    if (digits.size() < 10) return fail("record too short");
    std::vector<std::uint8_t> bytes(digits.size() / 2);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<std::uint8_t>(HexToInt(digits.substr(2 * i, 2)));
      sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    const std::size_t count = bytes[0];
    // Example: ":0100000001FE" has bytes 01 00 00 00 01 FE; its size 6 matches count 1 + 5, and
    // the sum 0x100 wraps to 0.
    if (bytes.size() != count + 5) return fail("byte count does not match the record");
    if (sum != 0) return fail("checksum mismatch");
    const std::uint16_t address = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
    const std::uint8_t type = bytes[3];
    switch (type) {
      case 0x00:
        if (std::size_t{address} + count > kFirmwareImageLimit) {
          return fail(kAddressOverLimitText);
        }
        records.push_back({address, {bytes.begin() + 4, bytes.begin() + 4 + count}, lineNumber});
        break;
      case 0x01:
        // Anything after the end-of-file record is not read.
        return true;
      case 0x02:
      case 0x04:
        // Extended address records pass only with a zero base, so every address stays within 16
        // bits.
        if (count != 2 || bytes[4] != 0 || bytes[5] != 0) {
          return fail("addresses above 64 KiB do not exist on this chip");
        }
        break;
      case 0x03:
      case 0x05:
        break;  // start address: the chip starts at 0 when released
      default:
        return fail("unknown record type");
    }
  }
  // A missing end record is reported on the line after the last one.
  ++lineNumber;
  return fail("no end-of-file record");
}

}  // namespace zel
