// Intel HEX text through both readers: the strict file reader (and the boot
// image built from what it accepts, read back by the RAM loader's parser) and
// the helper firmware's record parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/boot_image.h"
#include "firmware/intel_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);

  std::vector<zel::HexRecord> records;
  std::vector<std::uint8_t> image;
  std::string error;
  if (zel::ReadIntelHex(text, records, error) &&
      zel::BuildC2Image(records, zel::C2Header{}, image, error)) {
    zel::RamImage ram;
    std::uint32_t end = 0, start = 0;
    if (zel::UnpackIicImage(image.data(), image.size(), ram, end, start) != zel::ImageError::None) {
      std::abort();  // every image the tool builds must load
    }
    for (const zel::HexRecord &r : records) {
      for (std::size_t i = 0; i < r.data.size(); ++i) {
        if (ram[r.address + i] != r.data[i]) std::abort();
      }
    }
  }

  std::vector<std::string> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    lines.emplace_back(rest.substr(0, eol));
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
  }
  zel::RamImage ram;
  std::uint32_t end = 0, start = 0;
  if (zel::ParseHexRecords(lines, ram, end, start) &&
      (ram.size() != zel::kFirmwareImageLimit || end > zel::kFirmwareImageLimit)) {
    std::abort();
  }
  (void)zel::HexToInt(text);
  return 0;
}
