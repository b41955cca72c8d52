// Reading a user's image file: its picture size comes from the header before
// anything is decoded, so that a small file claiming a huge picture (a
// run-length BMP of a few dozen bytes can claim 30000 x 30000) is refused
// before the decoder allocates and fills it.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

namespace cv {
class Mat;
}

namespace zel::images {

// Largest picture any loader decodes: far above a mask (1920 x 1080 is about
// 2 megapixels); 8192 x 8192 is the largest square that still loads.
constexpr std::uint64_t kMaxImagePixels = 64ull * 1024 * 1024;

struct DibDeleter {
  void operator()(FIBITMAP *dib) const { FreeImage_Unload(dib); }
};
using Dib = std::unique_ptr<FIBITMAP, DibDeleter>;

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bpp = 0;
};

// The header of `file` read by FreeImage as `format`, without its pixels.
std::optional<ImageHeader> readFreeImageHeader(const char *file, FREE_IMAGE_FORMAT format);

// Width x height of the picture in `file` as the decoder will see it, read
// from the header alone; nullopt when that cannot be done without decoding.
std::optional<std::uint64_t> headerPixelCount(const char *file);

// Decodes `file` (cv::imread with `flags`) when it is a regular file whose
// header claims at most kMaxImagePixels. False otherwise, or when decoding
// fails; `image` is then left as it was.
bool readImage(const char *file, int flags, cv::Mat &image);

}  // namespace zel::images
