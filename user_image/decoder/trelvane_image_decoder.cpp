// trelvane-image-decoder: the program's image decoder process. It reads each
// file it is handed exactly as QImage(path) reads the file of that name (the
// same QImageReader, which picks its handler by the name's suffix and then
// by the content), in a process that its caller limits and kills
// (common/decoder_process.h), and writes the picture and what QImage keeps
// with it into the shared region. Not for running by hand.
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <cstdint>
#include <cstring>
#include <string>

#include "decoder_service.h"
#include "image_limits.h"
#include "user_image_reply.h"

namespace {

using user_image::ColourSpace;
using user_image::DecodeReply;

// The file by its descriptor, under the name the caller's file has: Qt's
// reader takes the suffix (its first guess at a handler) and an "@2x" (the
// picture's device pixel ratio) from the QFile's name.
class NamedFile : public QFile {
 public:
  NamedFile(const QString &path, const QString &name) : QFile(path), m_name(name) {}
  QString fileName() const override { return m_name; }

 private:
  QString m_name;
};

void append32(std::uint8_t *&out, std::uint32_t value) {
  std::memcpy(out, &value, sizeof value);
  out += sizeof value;
}

void appendBytes(std::uint8_t *&out, const QByteArray &bytes) {
  append32(out, static_cast<std::uint32_t>(bytes.size()));
  std::memcpy(out, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  out += bytes.size();
}

// The colour space as the caller can make the same one: by names when Qt's
// own profile for those names is the one the picture has, else by the
// profile itself.
void describeColourSpace(const QImage &image, DecodeReply &reply, QByteArray &icc) {
  const QColorSpace space = image.colorSpace();
  if (!space.isValid()) return;
  icc = space.iccProfile();
  const QColorSpace named(space.primaries(), space.transferFunction(), space.gamma());
  if (space.primaries() != QColorSpace::Primaries::Custom &&
      space.transferFunction() != QColorSpace::TransferFunction::Custom && named == space &&
      named.iccProfile() == icc) {
    reply.colourSpace = ColourSpace::Named;
    reply.primaries = static_cast<std::int32_t>(space.primaries());
    reply.transfer = static_cast<std::int32_t>(space.transferFunction());
    reply.gamma = space.gamma();
    icc.clear();
  } else {
    reply.colourSpace = ColourSpace::Icc;
  }
}

bool handle(const std::vector<std::uint8_t> &request, int fd, decoder_service::Result &result,
            std::vector<std::uint8_t> &replyBytes) {
  if (fd < 0) return false;
  const QString name = QString::fromUtf8(reinterpret_cast<const char *>(request.data()),
                                         static_cast<int>(request.size()));
  NamedFile file(QStringLiteral("/proc/self/fd/") + QString::number(fd), name);
  QImageReader reader(&file);
  const QByteArray handler = reader.format();
  // The header's size, before the picture is allocated; a handler that
  // gives none is bounded by the process's limits, and checked after.
  const QSize claimed = reader.size();
  const auto pixels = [](qint64 width, qint64 height) {
    return static_cast<std::uint64_t>(qAbs(width)) * static_cast<std::uint64_t>(qAbs(height));
  };
  // Qt's BMP handler gives a top-down picture's height negative.
  if (pixels(claimed.width(), claimed.height()) > image_limits::kMaxPixels) return false;
  QImage image;
  if (!reader.read(&image) || image.isNull() ||
      pixels(image.width(), image.height()) > image_limits::kMaxPixels) {
    return false;
  }

  DecodeReply reply;
  reply.width = image.width();
  reply.height = image.height();
  reply.format = static_cast<std::int32_t>(image.format());
  reply.bytesPerLine = image.bytesPerLine();
  // A resolution the handler did not set is Qt's default, which comes from
  // the caller's screen (this process has none): left to the caller.
  const QImage unset(1, 1, image.format());
  if (image.dotsPerMeterX() != unset.dotsPerMeterX()) reply.dotsPerMeterX = image.dotsPerMeterX();
  if (image.dotsPerMeterY() != unset.dotsPerMeterY()) reply.dotsPerMeterY = image.dotsPerMeterY();
  reply.offsetX = image.offset().x();
  reply.offsetY = image.offset().y();
  reply.devicePixelRatio = image.devicePixelRatio();
  const QVector<QRgb> colours = image.colorTable();
  reply.colourCount = static_cast<std::uint32_t>(colours.size());
  QByteArray icc;
  describeColourSpace(image, reply, icc);
  reply.iccBytes = static_cast<std::uint32_t>(icc.size());
  const QStringList keys = image.textKeys();
  std::vector<std::pair<QByteArray, QByteArray>> text;
  std::size_t textBytes = 0;
  for (const QString &key : keys) {
    text.emplace_back(key.toUtf8(), image.text(key).toUtf8());
    textBytes += 8 + static_cast<std::size_t>(text.back().first.size() + text.back().second.size());
  }
  if (textBytes > UINT32_MAX) return false;
  reply.textBytes = static_cast<std::uint32_t>(textBytes);
  std::strncpy(reply.handler, handler.constData(), sizeof reply.handler - 1);

  const auto rowBytes = static_cast<std::size_t>(image.sizeInBytes());
  const std::size_t colourBytes = colours.size() * sizeof(QRgb);
  std::uint8_t *out = result.reserve(rowBytes + colourBytes + icc.size() + textBytes);
  if (out == nullptr) return false;
  std::memcpy(out, image.constBits(), rowBytes);
  out += rowBytes;
  if (colourBytes != 0) std::memcpy(out, colours.constData(), colourBytes);
  out += colourBytes;
  if (!icc.isEmpty()) std::memcpy(out, icc.constData(), static_cast<std::size_t>(icc.size()));
  out += icc.size();
  for (const auto &entry : text) {
    appendBytes(out, entry.first);
    appendBytes(out, entry.second);
  }
  replyBytes.resize(sizeof reply);
  std::memcpy(replyBytes.data(), &reply, sizeof reply);
  return true;
}

}  // namespace

int main() {
  // Qt's handlers and plugins found once, before the first request, so that
  // a read pays for none of it.
  QImageReader::supportedImageFormats();
  decoder_service::Handler handler;
  handler.handle = handle;
  return decoder_service::serve(handler);
}
