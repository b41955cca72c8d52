#include "user_image.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QSize>
#include <algorithm>
#include <optional>
#include <vector>

#include "jpeg_scans.h"
#include "png_chunks.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Bytes a pixel may take: the decoded picture (up to 8, 16-bit RGBA), a
// copy of it (pixmap or mirror, up to 8), and its 32-bit form for a writer.
constexpr qint64 kBytesPerPixel = 8 + 8 + 4;
// A multi-scan JPEG is decoded through a buffer of all its coefficients:
// 8 x 8 of two bytes a block.
constexpr qint64 kJpegBlockBytes = 128;

bool allowedFormat(const QByteArray &format) {
  return format == "bmp" || format == "png" || format == "jpeg" || format == "pbm" ||
         format == "pgm" || format == "ppm";
}

// One opening of `path`: a resource through QFile, a file through a
// descriptor checked to be a regular file (a FIFO put in its place must not
// block the GUI thread).
bool openOnce(const QString &path, QFile &file) {
#if !defined(_WIN32)
  if (!path.startsWith(QLatin1Char(':'))) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      return false;
    }
    return true;
  }
#endif
  file.setFileName(path);
  return file.open(QIODevice::ReadOnly);
}

}  // namespace

QImage readUserImage(const QString &path, QByteArray *format) {
  QFile file;
  if (path.isEmpty() || !openOnce(path, file)) return {};
  QByteArray bytes = file.read(kMaxUserImageBytes + 1);
  if (bytes.isEmpty() || bytes.size() > kMaxUserImageBytes) return {};
  file.close();
  // Qt's handler reads a PNG from a copy of the chunks the gate bounds (the
  // table of every chunk is in png_chunks.cpp):
  //   text, unknown and unused chunks     dropped: never reach libpng
  //   ICC profile (inflated), EXIF        the first one, up to 64 KiB
  //   image data past the last row        64 MiB at most (inflated first
  //                                       when it could hold more)
  //   the rows                            the budget below
  const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
  const bool png = png_chunks::isPng(data, static_cast<std::size_t>(bytes.size()));
  std::optional<std::vector<std::uint8_t>> chunks;
  if (png) {
    chunks = png_chunks::decodableChunks(data, static_cast<std::size_t>(bytes.size()),
                                         kMaxUserImageBytes);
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
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return {};
  const qint64 pixels = qint64(size.width()) * size.height();
  if (pixels > kMaxUserImageBytes / kBytesPerPixel) return {};
  qint64 cost = bytes.size() + pixels * kBytesPerPixel;
  if (handler == "jpeg") {
    // Up to four components (Qt's handler takes no more) of 8 x 8 blocks,
    // rounded up to whole units of the largest sampling (32 x 32 pixels).
    const qint64 blocks = 4 * ((size.width() + 31) / 32 * 4) * ((size.height() + 31) / 32 * 4);
    const auto scans =
        jpeg_scans::countScans(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size()));
    if (scans * std::uint64_t(blocks) > jpeg_scans::kMaxScanBlocks) return {};
    cost += blocks * kJpegBlockBytes;
  }
  if (cost > kMaxUserImageBytes) return {};
  if (png &&
      !png_chunks::imageDataBounded(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                    static_cast<std::size_t>(bytes.size()))) {
    return {};
  }

  QImage image;
  if (!reader.read(&image) || image.size() != size) return {};
  if (format != nullptr) *format = handler;
  return image;
}
