#include "user_image.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QSize>
#include <algorithm>

#include "jpeg_scans.h"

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
    // Weighed from its markers as the library weighs it (common/jpeg_scans):
    // scans by the coefficients they visit and the bytes that drive them,
    // restarts, output; at most jpeg_scans::kMaxScans scans. A multi-scan
    // file is decoded through a buffer of all its coefficients.
    const std::optional<jpeg_scans::Layout> layout =
        jpeg_scans::weigh(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                          static_cast<std::size_t>(bytes.size()));
    if (!layout || layout->work > jpeg_scans::kMaxWork) return {};
    if (layout->multiScan) cost += qint64(layout->blocks) * kJpegBlockBytes;
  }
  if (cost > kMaxUserImageBytes) return {};

  QImage image;
  if (!reader.read(&image) || image.size() != size) return {};
  if (format != nullptr) *format = handler;
  return image;
}
