// PNG, read by libpng as OpenCV decodes it.
#include <png.h>

#include <cstring>
#include <opencv2/core.hpp>

#include "formats.h"

namespace zel::images::formats {

namespace {

struct PngSource {
  const std::uint8_t *data;
  std::size_t size;
  std::size_t pos;
};

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
  if (n > source->size - source->pos) png_error(png, "end of data");
  std::memcpy(out, source->data + source->pos, n);
  source->pos += n;
}
void pngFail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void pngQuiet(png_structp, png_const_charp) {}

}  // namespace

// libpng's reading of the chunks before the pixels, as OpenCV does it.
std::optional<ImageHeader> pngHeader(const std::uint8_t *data, std::size_t size) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  PngSource source{data, size, 0};
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &source, pngRead);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  ImageHeader h;
  h.format = ImageFormat::Png;
  h.width = width;
  h.height = height;
  h.depth = bitDepth == 16 ? CV_16U : CV_8U;
  h.channels = colourType == PNG_COLOR_TYPE_GRAY ? 1 : 4;  // 3 or 4: the larger
  // OpenCV's row table and libpng's rows.
  h.workBytes = 8 * std::uint64_t(height) + 16 * std::uint64_t(width) + 65536;
  return h;
}

}  // namespace zel::images::formats
