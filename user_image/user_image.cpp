/*
 * Reads a user's image file and returns it as a QImage, or a null image on any failure. Qt
 * resource paths, which start with ':', are read here as QImage(path) would read them. Any other
 * path is opened with a size cap, and its descriptor and base name go to a pool of decoder child
 * processes. The child answers with a fixed-size DecodeReply, followed in its shared data by the
 * pixel rows, colour table, ICC profile and text pairs, in that order. rebuild checks every size
 * the reply claims against that data before copying anything. The pool is created on first use and
 * is never destroyed.
 */
#include "user_image.h"

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <cstring>
#include <vector>

#include "image_limits.h"
#include "user_file.h"
#include "user_image_decoder.h"
#include "user_image_reply.h"

#ifndef TRELVANE_DECODER_FOLDER
#define TRELVANE_DECODER_FOLDER "../libexec/trelvane"
#endif

namespace {

using user_image::ColourSpace;
using user_image::DecodeReply;

void anchor() {}

decoder_process::Config decoderConfig() {
  decoder_process::Config config;
  config.program = "trelvane-image-decoder";
  // Installed: from the program's folder to the decoders'; in the build tree
  // the program, the tests and the decoder sit side by side under one root.
  config.folders = {TRELVANE_DECODER_FOLDER, "../libexec/trelvane"};
  config.anchor = reinterpret_cast<const void *>(&anchor);
  config.what = "Trelvane: the image decoder";
  config.limits = image_limits::decoderLimits();
  return config;
}

// Reads the region's parts in turn, never past its end.
class RegionReader {
 public:
  RegionReader(const std::uint8_t *data, std::size_t size) : m_at(data), m_left(size) {}
  // Returns the current position and moves past `bytes`, or returns null without moving when fewer
  // remain. For example, with 10 bytes left, take(4) succeeds and leaves 6, and then take(7) fails
  // and still leaves 6. take(0) returns a non-null pointer whenever the reader was built on
  // non-null data.
  const std::uint8_t *take(std::size_t bytes) {
    if (bytes > m_left) return nullptr;
    const std::uint8_t *at = m_at;
    m_at += bytes;
    m_left -= bytes;
    return at;
  }
  // Reads a 4-byte length in host byte order, then that many UTF-8 bytes, matching appendBytes in
  // the decoder process. If the length is read but the text is short, the reader stays advanced
  // past the length; callers give up on the whole region then.
  bool takeString(QString &out) {
    std::uint32_t size = 0;
    const std::uint8_t *head = take(sizeof size);
    if (head == nullptr) return false;
    std::memcpy(&size, head, sizeof size);
    const std::uint8_t *bytes = take(size);
    if (bytes == nullptr) return false;
    out = QString::fromUtf8(reinterpret_cast<const char *>(bytes), static_cast<int>(size));
    return true;
  }
  std::size_t left() const { return m_left; }

 private:
  const std::uint8_t *m_at;
  std::size_t m_left;
};

// The decoder's picture rebuilt here; its word on its result is checked
// against what it wrote. A null image when they disagree.
QImage rebuild(const DecodeReply &reply, const std::uint8_t *data, std::size_t size) {
  // These numbers are rejected before any allocation, so a reply claiming a huge or nonsensical
  // picture never reaches QImage's constructor.
  if (reply.width <= 0 || reply.height <= 0 || reply.format <= QImage::Format_Invalid ||
      reply.format >= QImage::NImageFormats ||
      std::uint64_t(reply.width) * std::uint64_t(reply.height) > image_limits::kMaxPixels ||
      reply.colourCount > 256 || data == nullptr) {
    return {};
  }
  QImage image(reply.width, reply.height, static_cast<QImage::Format>(reply.format));
  // Rows are copied as one block, so this process's stride for the same width and format must
  // equal the child's.
  if (image.isNull() || image.bytesPerLine() != reply.bytesPerLine) return {};
  RegionReader region(data, size);
  const auto rowBytes = static_cast<std::size_t>(image.sizeInBytes());
  const std::uint8_t *rows = region.take(rowBytes);
  const std::uint8_t *colours = region.take(reply.colourCount * sizeof(QRgb));
  const std::uint8_t *icc = region.take(reply.iccBytes);
  // The region must be used exactly: after rows, colours and profile, what remains must equal
  // textBytes, so a short or overlong region is refused. An empty table or profile still passes,
  // because take(0) returns non-null here.
  if (rows == nullptr || colours == nullptr || icc == nullptr || region.left() != reply.textBytes) {
    return {};
  }
  std::memcpy(image.bits(), rows, rowBytes);
  if (reply.colourCount != 0) {
    QVector<QRgb> table(static_cast<int>(reply.colourCount));
    std::memcpy(table.data(), colours, reply.colourCount * sizeof(QRgb));
    image.setColorTable(table);
  }
  // Since what remains equals textBytes, this loop reads exactly the key/value pairs. A pair cut
  // short makes the whole image null, not partly tagged.
  while (region.left() != 0) {
    QString key, value;
    if (!region.takeString(key) || !region.takeString(value)) return {};
    image.setText(key, value);
  }
  if (reply.colourSpace == ColourSpace::Named) {
    image.setColorSpace(QColorSpace(static_cast<QColorSpace::Primaries>(reply.primaries),
                                    static_cast<QColorSpace::TransferFunction>(reply.transfer),
                                    reply.gamma));
  } else if (reply.colourSpace == ColourSpace::Icc) {
    image.setColorSpace(QColorSpace::fromIccProfile(
        QByteArray(reinterpret_cast<const char *>(icc), static_cast<int>(reply.iccBytes))));
  }
  // Zero means the decoder left the resolution at Qt's default, so this process's own default,
  // which depends on its screen, is kept.
  if (reply.dotsPerMeterX != 0) image.setDotsPerMeterX(reply.dotsPerMeterX);
  if (reply.dotsPerMeterY != 0) image.setDotsPerMeterY(reply.dotsPerMeterY);
  image.setOffset(QPoint(reply.offsetX, reply.offsetY));
  image.setDevicePixelRatio(reply.devicePixelRatio);
  return image;
}

}  // namespace

decoder_process::Pool &userImageDecoders() {
  // Never destroyed: a read may still run on another thread at exit; the
  // children end when the process's end of their sockets closes.
  static decoder_process::Pool *pool = new decoder_process::Pool(decoderConfig());
  return *pool;
}

void prestartUserImageDecoder() {
  userImageDecoders().prestart();
}

QImage readUserImage(const QString &path, QByteArray *format) {
  if (path.isEmpty()) return {};
  if (path.startsWith(QLatin1Char(':'))) {
    // What QImage(path) does, with the handler's name.
    QImageReader reader(path);
    const QByteArray handler = reader.format();
    QImage image;
    if (!reader.read(&image)) return {};
    if (format != nullptr) *format = handler;
    return image;
  }
  const user_file::Descriptor fd =
      user_file::open(QFile::encodeName(path).constData(), image_limits::kMaxFileBytes);
  if (!fd) return {};
  // Only the base name is sent; the decoder needs it for the suffix-based handler guess and any
  // "@2x" ratio, not for opening the file.
  const QByteArray name = QFileInfo(path).fileName().toUtf8();
  const std::vector<std::uint8_t> request(name.begin(), name.end());
  const decoder_process::Reply answer = userImageDecoders().run(request, fd.get());
  DecodeReply reply;
  // A failed run, or a message whose size is not exactly one DecodeReply, is treated as no image.
  if (!answer || answer.message().size() != sizeof reply) return {};
  std::memcpy(&reply, answer.message().data(), sizeof reply);
  QImage image = rebuild(reply, answer.data(), answer.size());
  if (image.isNull()) return {};
  if (format != nullptr) {
    *format =
        QByteArray(reply.handler, static_cast<int>(strnlen(reply.handler, sizeof reply.handler)));
  }
  return image;
}
