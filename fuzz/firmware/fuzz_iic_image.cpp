// The RAM loader's view of a boot image: whatever the bytes, the parser stays
// inside the file and the RAM image, and what it accepts holds together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "firmware/iic_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // An exact-size copy, so that a read past the file is caught.
  const std::vector<std::uint8_t> file(data, data + size);
  zel::RamImage ram;
  std::uint32_t end = 0, start = 0;
  const zel::ImageError error = zel::UnpackIicImage(file.data(), file.size(), ram, end, start);
  if (ram.size() != zel::kFirmwareImageLimit) std::abort();
  if (error != zel::ImageError::None) return 0;
  if (end > zel::kFirmwareImageLimit || (end != 0 && start > end)) std::abort();

  std::uint32_t next = start;
  const bool written =
      zel::ForEachRamChunk(ram, start, end, zel::kRamChunkSize,
                           [&](std::uint16_t address, const std::uint8_t *, std::size_t length) {
                             if (address != next || length == 0 || length > zel::kRamChunkSize)
                               std::abort();
                             next += static_cast<std::uint32_t>(length);
                             return true;
                           });
  if (!written || (end != 0 && next != end)) std::abort();
  return 0;
}
