// Image files from users: whatever the bytes, each reader gives a result or a
// refusal, never a fault, writes only within the caller's buffer and leaves
// it untouched on a refusal. Every picture the gate admits is decoded, the
// largest too, under the gate's own bound (fuzz_bitmap.options): an input
// past it is a finding. The bound of 1.5 s and 300 MB a reader in a release
// build becomes, in this build, 400 MB (its libraries and sanitizers take
// about 100 MB more before any input) and 6 s for the three readers here
// (each about twice as slow as in a release build).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "image_file.h"
#include "image_formats/formats.h"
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

  // The gate's header must be the decoder's: a picture the gate admits that
  // decodes to another size was bounded on the wrong figures.
  const std::optional<zel::images::ImageHeader> header = zel::images::readHeader(data, size);
  if (header) {
    const std::optional<std::uint64_t> cost =
        zel::images::readCost(*header, cv::IMREAD_ANYDEPTH, size);
    // A TIFF is decoded from the gate's copy, whose directory it checked.
    std::optional<zel::images::Bytes> copy;
    if (header->format == zel::images::ImageFormat::Tiff) {
      copy = zel::images::formats::tiffDecodableCopy(data, size);
    }
    if (cost && *cost <= zel::images::kMaxReadBytes) {
      const std::uint8_t *decodable = copy ? copy->data() : data;
      const std::size_t decodableSize = copy ? copy->size() : size;
      const cv::Mat bytes(1, static_cast<int>(decodableSize), CV_8UC1,
                          const_cast<std::uint8_t *>(decodable));
      cv::Mat decoded;
      try {
        decoded = cv::imdecode(bytes, cv::IMREAD_ANYDEPTH);
      } catch (const cv::Exception &) {
        // OpenCV's own refusals come as exceptions; the readers stop them.
      }
      // A recorded orientation may turn it by a quarter.
      const auto cols = static_cast<std::uint32_t>(decoded.cols);
      const auto rows = static_cast<std::uint32_t>(decoded.rows);
      if (!decoded.empty() && !(cols == header->width && rows == header->height) &&
          !(cols == header->height && rows == header->width)) {
        std::abort();
      }
    }
  }
  return 0;
}
