// Bitmap files from users: whatever the bytes, loading gives a result or a
// refusal, never a fault, and writes only within the caller's buffer. A header
// may claim a huge picture: the loaders' own pixel limit keeps every decode
// bounded, and scripts/fuzz runs this under memory and time caps so that a
// decode past them is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_tools.h"
#include "zel_dll.h"

namespace {

void check(std::uint8_t *result, std::uint8_t *buffer) {
  if (result != nullptr && result != buffer) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const std::string name = "fuzz_bitmap_" + std::to_string(getpid()) + ".bmp";
  if (std::FILE *f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }

  const int bpp = zel::images::GetImageFileBpp(name.c_str());
  if (bpp < 0 || bpp > 128) std::abort();

  // The seeds' own size (no scaling) and a scaled one, all eight planes.
  std::vector<std::uint8_t> same(16 * 8), scaled(64 * 48);
  check(GetGrayBinFormat(name.c_str(), 16, 8, 0xFF, same.data()), same.data());
  check(GetGrayBinFormat(name.c_str(), 64, 48, 0x81, scaled.data()), scaled.data());
  return 0;
}
