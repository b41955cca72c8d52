// The one way the loaders read a user's image: one opening, one buffer, the
// decoder's own choice and header, a bound on the decode, then the decode.
#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <opencv2/imgcodecs.hpp>

#include "image_formats/formats.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zel::images {

namespace {

using formats::Decoder;

std::uint64_t sampleBytes(int depth) {
  return CV_ELEM_SIZE1(depth);
}

// OpenCV turns a picture by the orientation its file records (EXIF in a
// JPEG, PNG or WebP, the orientation tag of a TIFF; BMP and PxM have none),
// into a copy of the picture, unless the read is unchanged or told not to.
bool mayTurn(ImageFormat format, int flags) {
  return format != ImageFormat::Bmp && format != ImageFormat::Pxm &&
         flags != cv::IMREAD_UNCHANGED && (flags & cv::IMREAD_IGNORE_ORIENTATION) == 0;
}

#if defined(_WIN32)
struct Descriptor {
  int fd;
  explicit Descriptor(const char *file) : fd(_open(file, _O_RDONLY | _O_BINARY)) {}
  ~Descriptor() {
    if (fd >= 0) _close(fd);
  }
};
bool regularFile(int fd, std::uint64_t &size) {
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}
long readSome(int fd, std::uint8_t *out, std::size_t n) {
  return _read(fd, out, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}
#else
struct Descriptor {
  int fd;
  // Not blocking: a FIFO put in the file's place must not hold the open.
  explicit Descriptor(const char *file)
      : fd(::open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};
bool regularFile(int fd, std::uint64_t &size) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}
long readSome(int fd, std::uint8_t *out, std::size_t n) {
  return ::read(fd, out, n);
}
#endif

}  // namespace

std::optional<Bytes> readFileBytes(const char *file) {
  if (file == nullptr || *file == '\0') return std::nullopt;
  const Descriptor d(file);
  std::uint64_t size = 0;
  if (d.fd < 0 || !regularFile(d.fd, size) || size > kMaxReadBytes) return std::nullopt;
  // The size may change while the file is read: read to its end, never past
  // the limit.
  Bytes bytes(static_cast<std::size_t>(size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > kMaxReadBytes) return std::nullopt;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxReadBytes + 1));
    }
    const long n = readSome(d.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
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

std::optional<std::uint64_t> readCost(const ImageHeader &header, int flags, std::size_t size) {
  const std::uint64_t pixels = std::uint64_t(header.width) * header.height;
  // OpenCV's own limit on a side, which it enforces by throwing.
  constexpr std::uint32_t kMaxSide = 1u << 20;
  if (pixels == 0 || pixels > kMaxImagePixels || header.width > kMaxSide ||
      header.height > kMaxSide) {
    return std::nullopt;
  }
  int depth = header.depth, channels = header.channels;
  bool rotates = false;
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
    rotates = mayTurn(header.format, flags);
  }
  const std::uint64_t picture = pixels * std::uint64_t(channels) * sampleBytes(depth);
  return size + picture * (rotates ? 2 : 1) + header.workBytes;
}

bool decodeImage(const Bytes &file, int flags, cv::Mat &image) {
  // A PNG decodes from a copy of the chunks its gate bounds.
  std::optional<Bytes> png;
  if (formats::chooseDecoder(file.data(), file.size()) == Decoder::Png &&
      !(png = formats::pngChunks(file.data(), file.size()))) {
    return false;
  }
  const Bytes &bytes = png && !png->empty() ? *png : file;
  const std::optional<ImageHeader> header = readHeader(bytes.data(), bytes.size());
  if (!header) return false;
  const std::optional<std::uint64_t> cost =
      readCost(*header, flags, file.size() + (png ? png->size() : 0));
  if (!cost || *cost > kMaxReadBytes) return false;
  if (png && !formats::pngImageDataBounded(bytes)) return false;
  const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1,
                       const_cast<std::uint8_t *>(bytes.data()));
  cv::Mat decoded = cv::imdecode(buffer, flags);
  if (decoded.empty()) return false;
  const auto cols = static_cast<std::uint32_t>(decoded.cols);
  const auto rows = static_cast<std::uint32_t>(decoded.rows);
  const bool asHeader = cols == header->width && rows == header->height;
  const bool turned =
      mayTurn(header->format, flags) && cols == header->height && rows == header->width;
  if (!asHeader && !turned) return false;
  image = decoded;
  return true;
}

bool readImage(const char *file, int flags, cv::Mat &image) {
  const std::optional<Bytes> bytes = readFileBytes(file);
  return bytes && decodeImage(*bytes, flags, image);
}

}  // namespace zel::images
