// Bitmap files from users: whatever the bytes, loading gives a result or a
// refusal, never a fault, and writes only within the caller's buffer. A header
// may claim a huge picture: the loaders refuse more than their pixel limit
// from the header alone, and scripts/fuzz runs this under memory and time caps,
// so that a decode larger than its header claims is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_file.h"
#include "image_tools.h"
#include "zel_dll.h"

namespace {

// Pictures between this and the loaders' limit decode legitimately but slowly
// (seconds each under the sanitizers); they are left to the unit tests of the
// limit, so that the search stays fast.
constexpr std::uint64_t kFuzzMaxPixels = 4u << 20;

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
  const std::optional<std::uint64_t> pixels = zel::images::headerPixelCount(name.c_str());
  if (pixels && *pixels > kFuzzMaxPixels) return 0;

  // The seeds' own size (no scaling) and a scaled one, all eight planes.
  std::vector<std::uint8_t> same(16 * 8), scaled(64 * 48);
  check(GetGrayBinFormat(name.c_str(), 16, 8, 0xFF, same.data()), same.data());
  check(GetGrayBinFormat(name.c_str(), 64, 48, 0x81, scaled.data()), scaled.data());
  return 0;
}
