// PNG, read by libpng as OpenCV decodes it, from a copy of the chunks the
// gate bounds (or the file itself when it has no others; png_chunks.cpp has
// the table of every chunk and why):
//
//   step of the decode                    how it is bounded
//   text chunks (tEXt zTXt iTXt)          dropped: never reach libpng
//   sPLT, unknown and other chunks        dropped
//   ICC profile (inflated, up to 8 MB)    the first one, up to 64 KiB
//   EXIF (OpenCV turns by it)             the first one, up to 64 KiB
//   small chunks (tRNS gAMA sRGB ...)     kept at their fixed sizes
//   image data past the last row          never reaches libpng where it
//                                         could inflate past 64 MiB: the
//                                         rows are inflated once here and
//                                         decoded stored (the copy counted
//                                         in the budget); without room for
//                                         it, inflated once to check
//                                         (at most 64 MiB) and decoded
//   IDAT after other chunks               dropped (libpng skips them)
//   the rows                              the picture budget (readCost)
#include <png.h>

#include <cstring>
#include <opencv2/core.hpp>

#include "formats.h"
#include "png_chunks.h"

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

std::optional<Bytes> pngChunks(const std::uint8_t *data, std::size_t size) {
  return png_chunks::decodableChunks(data, size, kMaxReadBytes);
}

bool pngImageDataBounded(const std::uint8_t *data, std::size_t size) {
  return png_chunks::imageDataBounded(data, size);
}

std::uint64_t pngStoredCopyBytes(const std::uint8_t *data, std::size_t size) {
  return png_chunks::storedCopyBytes(data, size);
}

std::optional<png_chunks::StoredCopy> pngStoredCopy(const std::uint8_t *data, std::size_t size) {
  return png_chunks::storedCopy(data, size, png_chunks::Window::FromHeader);
}

// libpng's reading of the chunks before the pixels, as OpenCV does it, from
// the chunks the decode gets.
std::optional<ImageHeader> pngHeader(const std::uint8_t *data, std::size_t size) {
  const std::optional<Bytes> chunks = pngChunks(data, size);
  if (!chunks) return std::nullopt;
  if (!chunks->empty()) {
    data = chunks->data();
    size = chunks->size();
  }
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
