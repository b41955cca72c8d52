// Image files from users: whatever the bytes, each reader gives a result or a
// refusal, never a fault, writes only within the caller's buffer and leaves
// it untouched on a refusal. The decode runs in the decoder process under
// its limits; this process's own memory and time per input are bounded by
// fuzz_bitmap.options, and an input past them is a finding.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "image_file.h"
#include "image_tools.h"
#include "zel_dll.h"

namespace {

constexpr std::uint8_t kPattern = 0x5A;

void check(bool loaded, bool returnedBuffer, const std::vector<std::uint8_t> &buffer) {
  if (loaded && !returnedBuffer) std::abort();
  if (!loaded &&
      std::any_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b != kPattern; })) {
    std::abort();  // a refusal that wrote
  }
}

// The readers take a file name: each input is written to one file in a
// folder of this process's own under the temporary folder, never into the
// working folder. The file goes after every input and the folder at exit;
// a finding leaves both behind (libFuzzer keeps the input anyway).
const std::string &inputFile() {
  static const std::string name = [] {
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    std::string folder =
        ((ec ? std::filesystem::path("/tmp") : temp) / "fuzz_bitmap_XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return std::string();
    static const std::string made = folder;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return folder + "/input.bmp";
  }();
  return name;
}

struct RemoveAfterInput {
  const std::string &name;
  ~RemoveAfterInput() { std::remove(name.c_str()); }
};

// The decoder runs in another process, where this fuzzer's coverage does not
// reach: what it made of an input (refused, or the picture's type and size
// class, and the bit depth) is fed back as features of their own, so that
// inputs that lead the decoder elsewhere are kept and mutated further.
__attribute__((section("__libfuzzer_extra_counters"))) std::uint8_t g_outcomes[4096];

int sizeClass(int n) {
  int c = 0;
  while (n > 1 && c < 15) {
    n >>= 1;
    ++c;
  }
  return c;
}

void noteOutcome(const char *file, int bpp) {
  zel::images::ReadOptions options;
  options.flags = cv::IMREAD_UNCHANGED;
  const std::optional<zel::images::Decoded> decoded = zel::images::readImage(file, options);
  unsigned key = 1;
  if (decoded) {
    key = 2 + unsigned(decoded->image.type()) * 256 +
          unsigned(sizeClass(decoded->image.cols)) * 16 + unsigned(sizeClass(decoded->image.rows));
  }
  g_outcomes[(key * 31 + unsigned(bpp)) % sizeof g_outcomes] = 1;
}

}  // namespace

// Freed memory is returned at once rather than held for use-after-free
// checks, so that the resident size is the decode's: a quarantine of
// hundreds of megabytes would hide it. Small blocks are still checked.
extern "C" const char *__asan_default_options() {
  return "quarantine_size_mb=8";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string &name = inputFile();
  if (name.empty()) return 0;
  if (std::FILE *f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  const RemoveAfterInput removeAfterInput{name};

  const int bpp = zel::images::GetImageFileBpp(name.c_str());
  if (bpp < 0 || bpp > 128) std::abort();

  // The seeds' own size (no scaling) and a scaled one; gray and colour.
  std::vector<std::uint8_t> same(16 * 8, kPattern), scaled(64 * 48, kPattern);
  std::uint8_t *r = GetGrayBinFormat(name.c_str(), 16, 8, 0xFF, same.data());
  check(r != nullptr, r == same.data(), same);
  r = GetGrayPixelFormat(name.c_str(), 64, 48, scaled.data());
  check(r != nullptr, r == scaled.data(), scaled);
  std::vector<std::uint8_t> red(64 * 48, kPattern), green(red), blue(red);
  const bool ok = GetRGBPixelFormat(name.c_str(), 64, 48, red.data(), green.data(), blue.data());
  for (const auto *plane : {&red, &green, &blue}) check(ok, true, *plane);
  std::vector<std::uint8_t> redBin(8 * 48, kPattern), greenBin(redBin), blueBin(redBin);
  const bool okBin =
      GetRGBBinFormat(name.c_str(), 64, 48, 0x80, redBin.data(), greenBin.data(), blueBin.data());
  for (const auto *plane : {&redBin, &greenBin, &blueBin}) check(okBin, true, *plane);

  noteOutcome(name.c_str(), bpp);
  return 0;
}
