// The one way the loaders read a user's image: one opening, one buffer, the
// decoder's own choice and header, a bound on the decode, then the decode.
#include "image_file.h"

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <utility>

#include "image_formats/formats.h"

namespace zel::images {

namespace {

using formats::Decoder;

std::uint64_t sampleBytes(int depth) {
  return CV_ELEM_SIZE1(depth);
}

// OpenCV turns a picture by the orientation its file records, into a copy
// of the picture: by EXIF in a JPEG, PNG or WebP unless the read is
// unchanged or told not to; a TIFF's decoder by its orientation tag in every
// read. BMP and PxM have none.
bool mayTurn(const ImageHeader &header, int flags) {
  if (header.format == ImageFormat::Tiff) return header.turns;
  return header.format != ImageFormat::Bmp && header.format != ImageFormat::Pxm &&
         flags != cv::IMREAD_UNCHANGED && (flags & cv::IMREAD_IGNORE_ORIENTATION) == 0;
}

}  // namespace

std::optional<FileBytes> readFileBytes(const char *file) {
  return file_bytes::read(file, kMaxReadBytes);
}

std::optional<ImageHeader> readHeader(const std::uint8_t *data, std::size_t size) {
  if (data == nullptr || size == 0) return std::nullopt;
  switch (formats::chooseDecoder(data, size)) {
    case Decoder::Bmp:
      return formats::bmpHeader(data, size);
    case Decoder::Jpeg:
      return formats::jpegHeader(data, size);
    case Decoder::WebP:
      return formats::webpHeader(data, size);
    case Decoder::Pxm:
      return formats::pxmHeader(data, size);
    case Decoder::Tiff:
      return formats::tiffHeader(data, size);
    case Decoder::Png:
      return formats::pngHeader(data, size);
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> readCost(const ImageHeader &header, int flags, std::size_t size,
                                      const Use &use) {
  if (size > header.maxFileBytes) return std::nullopt;
  int depth = header.depth, channels = header.channels;
  bool rotates = header.format == ImageFormat::Tiff && header.turns;
  if (flags != cv::IMREAD_UNCHANGED) {
    // Only the type flags: a reduced or GDAL read would not be the picture
    // the header describes.
    constexpr int kTypeFlags = cv::IMREAD_COLOR | cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR |
                               cv::IMREAD_IGNORE_ORIENTATION;
    if ((flags & ~kTypeFlags) != 0) return std::nullopt;
    if ((flags & cv::IMREAD_ANYDEPTH) == 0) depth = CV_8U;
    const bool colour = (flags & cv::IMREAD_COLOR) != 0 ||
                        ((flags & cv::IMREAD_ANYCOLOR) != 0 && header.channels > 1);
    channels = colour ? 3 : 1;
    rotates = mayTurn(header, flags);
  }
  image_budget::Demand demand;
  demand.width = header.width;
  demand.height = header.height;
  demand.pictureBits =
      8 * std::uint64_t(channels) * sampleBytes(depth) * (rotates ? 2 : 1) + use.pictureBits;
  demand.fileBytes = size;
  demand.otherBytes = header.workBytes + use.bytes;
  return image_budget::bytes(demand, header.maxPixels);
}

std::uint64_t bufferBytes(std::int64_t width, std::int64_t height, std::uint64_t bytesPerPixel) {
  constexpr std::uint64_t kPast = kMaxReadBytes + 1;
  if (width <= 0 || height <= 0) return 0;
  if (std::uint64_t(width) > kPast || std::uint64_t(height) > kPast) return kPast;
  const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
  return pixels > kPast / std::max<std::uint64_t>(bytesPerPixel, 1) ? kPast
                                                                    : pixels * bytesPerPixel;
}

bool decodeImage(const std::uint8_t *data, std::size_t size, int flags, cv::Mat &image,
                 const UseOf &useOf) {
  if (data == nullptr || size == 0) return false;
  // What the decoder gets: the file's bytes, or a copy of them holding only
  // what a family's gate checked: a PNG's chunks without text, large
  // profiles or unknown chunks; a TIFF's directory with only the tags that
  // change the pixels.
  std::optional<Bytes> copy;
  const Decoder decoder = formats::chooseDecoder(data, size);
  if (decoder == Decoder::Png && !(copy = formats::pngChunks(data, size))) return false;
  const std::uint8_t *source = copy && !copy->empty() ? copy->data() : data;
  const std::size_t sourceSize = copy && !copy->empty() ? copy->size() : size;
  const std::optional<ImageHeader> header = readHeader(source, sourceSize);
  if (!header) return false;
  const std::optional<Use> use = useOf ? useOf(*header) : Use{};
  if (!use) return false;
  const std::optional<std::uint64_t> cost =
      readCost(*header, flags, size + (copy ? copy->size() : 0), *use);
  if (!cost || *cost > kMaxReadBytes) return false;
  // It inflates the image data: only once the picture passed the budget.
  // Image data that could hide much past the rows is decoded from a copy of
  // its rows alone, stored; where the budget has no room for that copy, it
  // is inflated once to check and decoded as it is.
  std::optional<png_chunks::StoredCopy> stored;
  if (decoder == Decoder::Png) {
    const std::uint64_t storedBytes = formats::pngStoredCopyBytes(source, sourceSize);
    const std::optional<std::uint64_t> storedCost =
        storedBytes == 0
            ? std::nullopt
            : readCost(*header, flags, size + (copy ? copy->size() : 0) + storedBytes, *use);
    if (storedCost && *storedCost <= kMaxReadBytes) {
      stored = formats::pngStoredCopy(source, sourceSize);
      if (!stored) return false;
    } else if (!formats::pngImageDataBounded(source, sourceSize)) {
      return false;
    }
  }
  if (header->format == ImageFormat::Tiff) {
    copy = formats::tiffDecodableCopy(data, size);
    if (!copy) return false;
  }
  const std::uint8_t *decodable = data;
  std::size_t decodableSize = size;
  if (stored) {
    decodable = stored->bytes.data();
    decodableSize = stored->bytes.size();
  } else if (copy && !copy->empty()) {
    decodable = copy->data();
    decodableSize = copy->size();
  }
  const cv::Mat buffer(1, static_cast<int>(decodableSize), CV_8UC1,
                       const_cast<std::uint8_t *>(decodable));
  cv::Mat decoded = cv::imdecode(buffer, flags);
  if (decoded.empty()) return false;
  const auto cols = static_cast<std::uint32_t>(decoded.cols);
  const auto rows = static_cast<std::uint32_t>(decoded.rows);
  const bool asHeader = cols == header->width && rows == header->height;
  const bool turned = mayTurn(*header, flags) && cols == header->height && rows == header->width;
  if (!asHeader && !turned) return false;
  image = std::move(decoded);
  return true;
}

bool readImage(const char *file, int flags, cv::Mat &image, const UseOf &useOf) {
  const std::optional<FileBytes> bytes = readFileBytes(file);
  return bytes && decodeImage(*bytes, flags, image, useOf);
}

}  // namespace zel::images
