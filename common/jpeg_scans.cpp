#include "jpeg_scans.h"

namespace jpeg_scans {

std::uint64_t countScans(const std::uint8_t *data, std::size_t size) {
  std::uint64_t scans = 0;
  for (std::size_t i = 0; i + 1 < size; ++i) scans += data[i] == 0xFF && data[i + 1] == 0xDA;
  return scans;
}

}  // namespace jpeg_scans
