#include "user_image.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QSize>
#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "file_bytes.h"
#include "image_budget.h"
#include "jpeg_scans.h"
#include "png_chunks.h"

namespace {

// A multi-scan JPEG is decoded through a buffer of all its coefficients:
// 8 x 8 of two bytes a block.
constexpr std::uint64_t kJpegBlockBytes = 128;
// Row buffers of a handler and the reader's own: a few rows.
constexpr std::uint64_t kRowBuffers = 64 * 1024;

bool allowedFormat(const QByteArray &format) {
  return format == "bmp" || format == "png" || format == "jpeg" || format == "pbm" ||
         format == "pgm" || format == "ppm";
}

// Bits a pixel of Qt's picture in `format`; 64 (the deepest it decodes
// these families to) when the handler does not say.
std::uint64_t formatBits(QImage::Format format) {
  if (format == QImage::Format_Invalid) return 64;
  return std::max<std::uint64_t>(1, QImage::toPixelFormat(format).bitsPerPixel());
}

// Bits a pixel the program makes of the picture: a preview's 32-bit pixmap;
// a mirrored copy of the same format, which the BMP writer converts unless
// it writes that format as it is (1-bit, 8-bit palette, 32-bit) - gray to
// an 8-bit palette, the rest to 32 bits.
std::uint64_t useBits(UserImageUse use, QImage::Format format, std::uint64_t bits) {
  if (use == UserImageUse::Preview) return 32;
  std::uint64_t conversion = 32;
  switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_Indexed8:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
      conversion = 0;
      break;
    case QImage::Format_MonoLSB:
      conversion = 1;
      break;
    case QImage::Format_Grayscale8:
    case QImage::Format_Alpha8:
      conversion = 8;
      break;
    default:
      break;
  }
  return bits + conversion;
}

// The file's bytes: a file through the one capped reader (a FIFO or other
// non-regular file in its place is refused, without blocking), a resource
// through QFile.
std::optional<file_bytes::FileBytes> fileBytes(const QString &path, QByteArray &resource) {
  if (!path.startsWith(QLatin1Char(':'))) {
    return file_bytes::read(QFile::encodeName(path).constData(), image_budget::kMaxBytes);
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > qint64(image_budget::kMaxBytes)) {
    return std::nullopt;
  }
  resource = file.readAll();
  return file_bytes::FileBytes();
}

}  // namespace

// BMP, PNG, JPEG, PxM through Qt's handlers (format, size and picture format
// from the handler's own header reading), then the budget:
//   step                              bounded by
//   the file                          the cap, from fstat's size, before reading
//   the picture                       width x height x the handler's format, and
//                                     the library's pixel limit
//   preview pixmap / mirrored copy    counted: 32 bits; the format's bits and
//                                     the BMP writer's conversion
//   ASCII PBM/PGM/PPM text           kMaxAsciiPxmBytes (parsed a byte at a time)
//   multi-scan JPEG coefficients      4 components of 8 x 8 blocks, and the scans
//                                     walking them (jpeg_scans)
QImage readUserImage(const QString &path, QByteArray *format, UserImageUse use) {
  if (path.isEmpty()) return {};
  QByteArray resource;
  const std::optional<file_bytes::FileBytes> file = fileBytes(path, resource);
  if (!file) return {};
  // The reader works on the file's own bytes; they outlive it.
  QByteArray bytes = resource.isEmpty()
                         ? QByteArray::fromRawData(reinterpret_cast<const char *>(file->data()),
                                                   static_cast<int>(file->size()))
                         : resource;
  if (bytes.isEmpty()) return {};
  // Qt's handler reads a PNG from a copy of the chunks the gate bounds (the
  // table of every chunk is in png_chunks.cpp):
  //   text, unknown and unused chunks     dropped: never reach libpng
  //   ICC profile (inflated), EXIF        the first one, up to 64 KiB
  //   image data past the last row        never read where it could inflate
  //                                       past 64 MiB: the rows, inflated
  //                                       once, are read stored (without
  //                                       room for that copy: checked first)
  //   the rows                            the budget below
  const std::uint64_t fileSize = std::uint64_t(bytes.size());
  const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
  const bool png = png_chunks::isPng(data, static_cast<std::size_t>(bytes.size()));
  std::optional<std::vector<std::uint8_t>> chunks;
  if (png) {
    chunks = png_chunks::decodableChunks(data, static_cast<std::size_t>(bytes.size()),
                                         image_budget::kMaxBytes);
    if (!chunks) return {};
    if (!chunks->empty()) {
      bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(chunks->data()),
                                      static_cast<int>(chunks->size()));
    }
  }

  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QByteArray handler = reader.format();
  if (!allowedFormat(handler)) return {};
  const bool asciiPxm = (handler == "pbm" || handler == "pgm" || handler == "ppm") &&
                        bytes.size() > 1 && bytes[1] >= '1' && bytes[1] <= '3';
  if (asciiPxm && std::uint64_t(bytes.size()) > image_budget::kMaxAsciiPxmBytes) return {};
  QSize size = reader.size();
  // Qt's BMP handler gives a top-down picture's height as it is stored,
  // negative; the picture it decodes has the positive height.
  if (handler == "bmp" && size.height() < 0 && size.height() != INT_MIN) {
    size.setHeight(-size.height());
  }
  if (!size.isValid() || size.isEmpty()) return {};
  const QImage::Format pictureFormat = reader.imageFormat();
  const std::uint64_t bits = formatBits(pictureFormat);
  image_budget::Demand demand;
  demand.width = std::uint64_t(size.width());
  demand.height = std::uint64_t(size.height());
  demand.pictureBits = bits + useBits(use, pictureFormat, bits);
  demand.fileBytes = fileSize + (chunks ? chunks->size() : 0);
  demand.otherBytes = kRowBuffers + 64 * demand.width * 4;
  if (handler == "jpeg") {
    // Weighed from its markers as the library weighs it (common/jpeg_scans):
    // scans by the coefficients they visit and the bytes that drive them,
    // restarts, output; at most jpeg_scans::kMaxScans scans. A multi-scan
    // file is decoded through a buffer of all its coefficients.
    const std::optional<jpeg_scans::Layout> layout =
        jpeg_scans::weigh(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                          static_cast<std::size_t>(bytes.size()));
    if (!layout || layout->work > jpeg_scans::kMaxWork) return {};
    if (layout->multiScan) demand.otherBytes += layout->blocks * kJpegBlockBytes;
  }
  if (!image_budget::admits(demand)) return {};
  // It inflates the image data: only once the picture passed the budget.
  // Image data that could hide much past the rows is read from a copy of
  // its rows alone, stored, by a reader of its own; without room for that
  // copy, it is inflated once to check and read as it is.
  std::optional<png_chunks::StoredCopy> stored;
  if (png) {
    const auto *source = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    const auto sourceSize = static_cast<std::size_t>(bytes.size());
    image_budget::Demand withStored = demand;
    withStored.fileBytes += png_chunks::storedCopyBytes(source, sourceSize);
    if (withStored.fileBytes != demand.fileBytes && image_budget::admits(withStored)) {
      stored = png_chunks::storedCopy(source, sourceSize, png_chunks::Window::Maximum);
      if (!stored) return {};
    } else if (!png_chunks::imageDataBounded(source, sourceSize)) {
      return {};
    }
  }

  QImage image;
  if (stored) {
    QByteArray storedBytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(stored->bytes.data()),
                                static_cast<int>(stored->bytes.size()));
    QBuffer storedBuffer(&storedBytes);
    storedBuffer.open(QIODevice::ReadOnly);
    QImageReader storedReader(&storedBuffer, handler);
    if (!storedReader.read(&image) || image.size() != size) return {};
  } else if (!reader.read(&image) || image.size() != size) {
    return {};
  }
  if (format != nullptr) *format = handler;
  return image;
}
