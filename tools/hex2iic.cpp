// hex2iic: turns an Intel HEX firmware file into an EZ-USB FX2 boot image in
// the C2 load layout, as the RAM loader reads it from "zel_usb.iic" and as
// the chip boots it from its EEPROM.
//
//   hex2iic [--vid HEX] [--pid HEX] [--did HEX] [--config HEX] input.hex output.iic
//   hex2iic --help
//
// The header numbers are hexadecimal, with or without 0x: USB ids are written
// so everywhere (lsusb, udev rules), and a decimal reading of "1004" would
// boot the board under an id nobody looks for.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/boot_image.h"
#include "firmware/intel_hex.h"

namespace {

constexpr char kUsage[] =
    "usage: hex2iic [--vid HEX] [--pid HEX] [--did HEX] [--config HEX] input.hex output.iic\n";

constexpr char kHelp[] =
    "Makes an EZ-USB FX2 boot image (C2 load layout) from an Intel HEX firmware file.\n"
    "The header numbers are hexadecimal, with or without 0x, as lsusb writes them:\n"
    "  --vid HEX     vendor id (default 04b4)\n"
    "  --pid HEX     product id (default 8613; 1004 for the application firmware)\n"
    "  --did HEX     device id (default 0000)\n"
    "  --config HEX  configuration byte (default 00; bit 6, 40, sets I2C at 400 kHz)\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool isDirectory(const std::string &path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// One file (the same device and inode) under either name, links included:
// writing the image there would replace the HEX file it is made from.
bool sameFile(const std::string &a, const std::string &b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

// Hexadecimal digits only, after an optional 0x; at most `max`.
bool parseHex(const std::string &text, unsigned long max, unsigned long &value) {
  std::size_t i = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
  if (i == text.size()) return false;
  value = 0;
  for (; i < text.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    const int digit = std::isdigit(static_cast<unsigned char>(text[i]))
                          ? text[i] - '0'
                          : std::tolower(static_cast<unsigned char>(text[i])) - 'a' + 10;
    value = value * 16 + static_cast<unsigned long>(digit);
    if (value > max) return false;
  }
  return true;
}

// Writes `image` to `path` through a file beside it, so that a failed write
// leaves no half image; false with the system's reason in `error`, which
// names `path`: the temporary is none of the user's business.
bool writeImage(const std::string &path, const std::vector<std::uint8_t> &image,
                std::string &error) {
  const std::string partial = path + ".part";
  std::FILE *out = std::fopen(partial.c_str(), "wb");
  if (!out) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool written =
      std::fwrite(image.data(), 1, image.size(), out) == image.size() && std::fflush(out) == 0;
  const int writeErrno = errno;
  if (std::fclose(out) != 0 || !written) {
    error = "cannot write " + path + ": " + std::strerror(written ? errno : writeErrno);
    std::remove(partial.c_str());
    return false;
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  zel::C2Header header;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--vid" || arg == "--pid" || arg == "--did" || arg == "--config") {
      const bool config = arg == "--config";
      const unsigned long max = config ? 0xFF : 0xFFFF;
      if (i + 1 >= argc) {
        std::fprintf(stderr, "hex2iic: %s needs a hexadecimal number\n", arg.c_str());
        return 2;
      }
      const std::string text = argv[++i];
      unsigned long value = 0;
      if (!parseHex(text, max, value)) {
        std::fprintf(stderr,
                     "hex2iic: %s \"%s\": needs a hexadecimal number up to %s, such as %s or "
                     "0x%s\n",
                     arg.c_str(), text.c_str(), config ? "ff" : "ffff", config ? "40" : "04b4",
                     config ? "40" : "04b4");
        return 2;
      }
      if (arg == "--vid") header.vendorId = static_cast<std::uint16_t>(value);
      if (arg == "--pid") header.productId = static_cast<std::uint16_t>(value);
      if (arg == "--did") header.deviceId = static_cast<std::uint16_t>(value);
      if (config) header.config = static_cast<std::uint8_t>(value);
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "hex2iic: unknown option %s\n", arg.c_str());
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) return usage();
  // A folder opens as a stream that reads nothing, which the parser would
  // report as a file without records.
  for (const std::string &file : files) {
    if (isDirectory(file)) {
      std::fprintf(stderr, "hex2iic: %s is a directory\n", file.c_str());
      return 1;
    }
  }
  if (sameFile(files[0], files[1])) {
    std::fprintf(stderr, "hex2iic: %s is the input file; name another output\n", files[1].c_str());
    return 1;
  }

  std::ifstream in(files[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "hex2iic: cannot open %s: %s\n", files[0].c_str(), std::strerror(errno));
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();

  std::vector<zel::HexRecord> records;
  std::vector<std::uint8_t> image;
  std::string error;
  if (!zel::ReadIntelHex(text.str(), records, error)) {
    std::fprintf(stderr, "hex2iic: %s: %s\n", files[0].c_str(), error.c_str());
    return 1;
  }
  // Such an image would only release the CPU: a board booted from it runs
  // nothing and never comes back on the bus.
  std::size_t dataBytes = 0;
  for (const zel::HexRecord &record : records) dataBytes += record.data.size();
  if (dataBytes == 0) {
    std::fprintf(stderr, "hex2iic: %s: no data record, so the image would hold no code\n",
                 files[0].c_str());
    return 1;
  }
  if (!zel::BuildC2Image(records, header, image, error)) {
    std::fprintf(stderr, "hex2iic: %s: %s\n", files[0].c_str(), error.c_str());
    return 1;
  }
  if (!writeImage(files[1], image, error)) {
    std::fprintf(stderr, "hex2iic: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
