// Image file utilities: numbered copies of a mask, batch conversion of a
// folder into bit-plane files, and the self-test patterns.
#include "image_tools.h"

#include <FreeImage.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "bitplane.h"
#include "dir_list.h"
#include "display_probe.h"
#include "image_file.h"
#include "image_io.h"
#include "path_utils.h"
#include "sleep.h"
#include "zel_dll.h"

namespace zel::images {

namespace {

constexpr int kTestWidth = 1920;
constexpr int kTestHeight = 1080;
constexpr std::uint32_t kStampPauseMs = 20;
constexpr std::uint32_t kTestPauseMs = 2000;

struct DibDeleter {
  void operator()(FIBITMAP *dib) const { FreeImage_Unload(dib); }
};
using Dib = std::unique_ptr<FIBITMAP, DibDeleter>;

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Creates or truncates `name` and writes `size` bytes; failures go unreported.
void writeBinary(const std::string &name, const std::uint8_t *data, std::size_t size) {
  File f(std::fopen(name.c_str(), "wb"));
  if (f) std::fwrite(data, 1, size, f.get());
}

std::string formatName(const char *format) {
  char name[256];
  std::snprintf(name, sizeof name, format, kTestWidth, kTestHeight);
  return name;
}

// The exports' one way out of C++: OpenCV reports failures by exception and
// allocations throw when memory runs out; the export then ends with
// `onFailure`, and nothing crosses into its C caller.
template <typename Result, typename Body>
Result exportBoundary(Result onFailure, Body &&body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

// HighGUI aborts the whole process when it cannot reach a display; without one
// the picture is simply not shown. A window that fails otherwise (HighGUI
// throws) costs only the showing: the pause and the later steps still run.
void show(const char *window, const cv::Mat &image) noexcept {
  if (platform::canShowWindow()) showImage(window, image);
}

// One step of a utility that may fail alone (one numbered copy, one test
// pattern): its exception ends that step, not the steps after it.
template <typename Step>
bool step(Step &&body) noexcept {
  try {
    return body();
  } catch (...) {
    return false;
  }
}

// A 1-bit or 4-bit copy through FreeImage: thresholded at 128, or reduced to
// 4 bits. A colour-palette source (loaded as three channels) is wrapped as
// 24 bits, so both reductions see its real pixels and give gray levels.
bool saveLowDepthBmp(cv::Mat &image, const char *output, int bpp) {
  if (image.channels() != 1 && image.channels() != 3) return false;
  Dib wrapper(FreeImage_ConvertFromRawBits(image.ptr(), image.cols, image.rows,
                                           static_cast<int>(image.step), 8 * image.channels(), 0, 0,
                                           0, TRUE));
  if (!wrapper) return false;
  Dib reduced(bpp == 1 ? FreeImage_Threshold(wrapper.get(), 128)
                       : FreeImage_ConvertTo4Bits(wrapper.get()));
  if (!reduced) return false;
  return FreeImage_Save(FIF_BMP, reduced.get(), output, 0) != FALSE;
}

bool saveStamped(cv::Mat &image, const char *output, int bpp) {
  if (bpp == 1 || bpp == 4) return saveLowDepthBmp(image, output, bpp);
  // imwrite throws for other channel counts; a failed save must not keep the
  // copy from being shown.
  const int channels = image.channels();
  if (channels != 1 && channels != 3 && channels != 4) return false;
  return writeImage(output, image);
}

}  // namespace

bool StampSerialAndSave(const char *source, const char *output, std::int32_t serial,
                        std::int32_t width, std::int32_t height) {
  if (output == nullptr || width <= 0 || height <= 0) return false;
  return step([&] {
    // The depth probe and the decode read the same opened file.
    ReadOptions options;
    options.flags = cv::IMREAD_UNCHANGED;
    options.probeBpp = true;
    options.eightBit = true;
    options.fitWidth = width;
    options.fitHeight = height;
    std::optional<Decoded> decoded = readImage(source, options);
    if (!decoded) return false;
    const int bpp = decoded->bpp;
    // The decoder's region is read-only here: the stamp needs a picture of
    // its own.
    cv::Mat image = decoded->image.clone();
    decoded.reset();
    char text[200];
    std::snprintf(text, sizeof text, "%05d", serial);
    cv::putText(image, text, cv::Point(150, 300), cv::FONT_HERSHEY_PLAIN, 18.0, cv::Scalar::all(0),
                10, cv::LINE_AA);
    // A save that throws is a failed save; the copy is still shown.
    const bool saved = step([&] { return saveStamped(image, output, bpp); });
    show(kStampWindow, image);
    platform::sleepMs(kStampPauseMs);
    return saved;
  });
}

int GetImageFileBpp(const char *file) {
  // FreeImage reads the header in the decoder process, as it reads pixels.
  ReadOptions options;
  options.probeBpp = true;
  options.decode = false;
  const std::optional<Decoded> probe = readImage(file, options);
  return probe ? probe->bpp : 0;
}

void ListFolderFiles(const char *path, std::vector<std::string> &list) {
  list.clear();
  if (path == nullptr) return;
  std::string folder;
  if (const char *separator = FindLastPathSeparator(path)) {
    folder.assign(path, separator);
#if !defined(_WIN32)
    // Windows-style names: '\' separates folders there, so open with '/'.
    for (char &c : folder) {
      if (c == '\\') c = '/';
    }
    folder += '/';
#else
    folder += '\\';
#endif
  }
  // Dropped by name: the search order is not guaranteed, and a drive's root
  // has neither entry.
  for (const std::string &name : platform::listFolder(folder, "*")) {
    if (name != "." && name != "..") list.push_back(folder + name);
  }
}

std::string halfPatternBmpName() {
  return formatName(
      "\xBA\xDA\xB0\xD7"
      "%dx%d.bmp");
}
std::string stripesPatternBmpName() {
  return formatName(
      "\xBA\xE1\xCC\xF5\xCE\xC6"
      "%dx%d.bmp");
}
std::string stripesPatternBinName() {
  return formatName(
      "\xBA\xE1\xCC\xF5\xCE\xC6"
      "1111%dx%d.bin");
}
std::string gradientPatternBmpName() {
  return formatName(
      "\xBA\xE1\xBD\xA5\xB1\xE4"
      "%dx%d.bmp");
}
std::string gradientPatternBinName() {
  return formatName(
      "\xBA\xE1\xBD\xA5\xB1\xE4"
      "%dx%d.bin");
}

int GenerateTestPatterns() {
  cv::Mat image(kTestHeight, kTestWidth, CV_8UC1);
  // The files hold the first plane (bit 7) only.
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(kTestWidth / 8) * kTestHeight);
  const auto writeFirstPlane = [&](const std::string &name) {
    if (pixel2bin(image.ptr(), kTestWidth, kTestHeight, 0x80, plane.data()) != nullptr) {
      writeBinary(name, plane.data(), plane.size());
    }
  };
  // A file that cannot be written goes unreported, as the bit-plane files do.
  const auto saveBmp = [&](const std::string &name) { writeImage(name.c_str(), image); };

  // Each pattern on its own: one that fails leaves the others and the pause.
  step([&] {
    image.rowRange(0, kTestHeight / 2).setTo(0);
    image.rowRange(kTestHeight / 2, kTestHeight).setTo(255);
    saveBmp(halfPatternBmpName());
    return true;
  });
  step([&] {
    for (int y = 0; y < kTestHeight; ++y) image.row(y).setTo((y / 10) % 2 == 0 ? 0 : 255);
    writeFirstPlane(stripesPatternBinName());
    saveBmp(stripesPatternBmpName());
    return true;
  });
  step([&] {
    for (int y = 0; y < kTestHeight; ++y) image.row(y).setTo(y % 256);
    writeFirstPlane(gradientPatternBinName());
    saveBmp(gradientPatternBmpName());
    return true;
  });

  show(kTestWindow, image);
  platform::sleepMs(kTestPauseMs);
  return 0;
}

}  // namespace zel::images

extern "C" {

bool ImageAddSerialNumber(const char *fileName, int32_t width, int32_t height, int32_t count) {
  using zel::images::kMaxName;
  if (fileName == nullptr || *fileName == '\0') return false;
  const std::size_t length = strnlen(fileName, kMaxName + 1);
  if (length > kMaxName) return false;
  const std::size_t stem = static_cast<std::size_t>(FindFileExtension(fileName) - fileName);
  constexpr std::size_t kSuffix = 10;  // "_", five digits, ".bmp"
  if (stem + kSuffix > kMaxName) return false;
  // A usable name gives true, whatever became of the copies.
  return zel::images::exportBoundary(true, [&] {
    const std::string base(fileName, stem);
    int32_t serial = 1;
    for (int32_t attempt = 0; attempt < count; ++attempt) {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%05d", serial);
      const std::string name = base + "_" + digits + ".bmp";
      // Serials above 99,999 take more digits; a name past the limit fails.
      if (name.size() > kMaxName) continue;
      if (zel::images::StampSerialAndSave(fileName, name.c_str(), serial, width, height) &&
          serial < INT32_MAX) {
        ++serial;
      }
    }
    return true;
  });
}

bool BatchImage2Bin(const char *fileName, int32_t width, int32_t height) {
  // 260 characters are accepted; the names live in strings, so nothing overflows.
  constexpr std::size_t kMaxBatchName = 260;
  if (fileName == nullptr || strnlen(fileName, kMaxBatchName + 1) > kMaxBatchName) return false;
  return zel::images::exportBoundary(false, [&] {
    std::vector<std::string> entries;
    zel::images::ListFolderFiles(fileName, entries);
    if (entries.empty()) return false;
    // Every entry would be refused by the conversion.
    if (width <= 0 || height <= 0 || width % 8 != 0) return true;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(width) * height);
    for (const std::string &entry : entries) {
      if (GetGrayBinFormat(entry.c_str(), width, height, 0xFF, buffer.data()) == nullptr) continue;
      zel::images::writeBinary(entry + ".bin", buffer.data(), buffer.size());
    }
    return true;
  });
}

int32_t TestMe(void) {
  return zel::images::exportBoundary(0, zel::images::GenerateTestPatterns);
}

}  // extern "C"
