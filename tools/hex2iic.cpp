// hex2iic: turns an Intel HEX firmware file into an EZ-USB FX2 boot image in
// the C2 load layout, as the RAM loader reads it from "zel_usb.iic" and as
// the chip boots it from its EEPROM.
//
//   hex2iic [--vid N] [--pid N] [--did N] [--config N] input.hex output.iic
//   hex2iic --help
//
// Numbers are decimal or 0x-prefixed hexadecimal.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
    "usage: hex2iic [--vid N] [--pid N] [--did N] [--config N] input.hex output.iic\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool isDirectory(const std::string &path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool parseNumber(const char *text, unsigned long max, unsigned long &value) {
  char *end = nullptr;
  errno = 0;
  value = std::strtoul(text, &end, 0);
  return errno == 0 && end != text && *end == '\0' && value <= max;
}

}  // namespace

int main(int argc, char **argv) {
  zel::C2Header header;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--vid" || arg == "--pid" || arg == "--did" || arg == "--config") {
      unsigned long value = 0;
      const unsigned long max = arg == "--config" ? 0xFF : 0xFFFF;
      if (i + 1 >= argc || !parseNumber(argv[++i], max, value)) {
        std::fprintf(stderr, "hex2iic: %s needs a number up to %lu\n", arg.c_str(), max);
        return 2;
      }
      if (arg == "--vid") header.vendorId = static_cast<std::uint16_t>(value);
      if (arg == "--pid") header.productId = static_cast<std::uint16_t>(value);
      if (arg == "--did") header.deviceId = static_cast<std::uint16_t>(value);
      if (arg == "--config") header.config = static_cast<std::uint8_t>(value);
    } else if (!arg.empty() && arg[0] == '-') {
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
  if (!zel::ReadIntelHex(text.str(), records, error) ||
      !zel::BuildC2Image(records, header, image, error)) {
    std::fprintf(stderr, "hex2iic: %s: %s\n", files[0].c_str(), error.c_str());
    return 1;
  }

  // Written beside the target first, so a failed write leaves no half image.
  const std::string partial = files[1] + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(image.data()),
              static_cast<std::streamsize>(image.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "hex2iic: cannot write %s\n", partial.c_str());
      std::remove(partial.c_str());
      return 1;
    }
  }
  if (std::rename(partial.c_str(), files[1].c_str()) != 0) {
    std::fprintf(stderr, "hex2iic: cannot write %s\n", files[1].c_str());
    std::remove(partial.c_str());
    return 1;
  }
  return 0;
}
