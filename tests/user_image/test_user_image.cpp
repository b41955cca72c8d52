// readUserImage: every file reads exactly as QImage(path) reads it (the
// picture, what QImage keeps beside it, and so the copy saved from it), in a
// decoder process of its own; files that are no regular files, pictures past
// the pixel limit and decoders that crash, overrun or never answer give a
// null image, and the next read works.
#include <sys/stat.h>
#include <zlib.h>

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <thread>
#include <vector>

#include "hostile_images.h"
#include "hostile_jpeg.h"
#include "hostile_png.h"
#include "image_limits.h"
#include "user_image.h"
#include "user_image_decoder.h"

namespace {

// Every row and column different.
QImage pattern(QImage::Format format, int width = 40, int height = 30) {
  // The picture is drawn in RGB32 whatever format is asked, so setPixel takes plain RGB values,
  // and only then converted. Pixel (10, 5), for example, gets red 60, green 40 and blue 45.
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      image.setPixel(x, y, qRgb(x * 6 % 256, y * 8 % 256, (x + y) * 3 % 256));
    }
  }
  // The conversion decides the pixels of the narrow formats such as Mono and Indexed8. Every test
  // compares with what QImage reads back from the encoded file, never with this image, so the
  // exact outcome of the conversion does not matter.
  return image.convertToFormat(format);
}

// Returns an empty array when the writer fails, for instance for a format Qt cannot write;
// readsAsQImage checks for emptiness, so a missing writer fails the row instead of writing an
// empty file.
QByteArray encoded(const QImage &image, const char *format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, format)) return {};
  return bytes;
}

// QVERIFY and QCOMPARE here return only from this helper; the failure is still recorded for the
// running test.
void writeBytes(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// The BMP in `bytes` stored top-down: its rows in reverse order and its
// height negative, as some writers store them.
QByteArray topDown(QByteArray bytes) {
  // Reads the little-endian 32-bit field at byte `at`, the byte order of BMP headers.
  const auto u32 = [&](int at) {
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 |
           quint32(quint8(bytes[at + 2])) << 16 | quint32(quint8(bytes[at + 3])) << 24;
  };
  // In the BMP file header and BITMAPINFOHEADER, byte 10 holds the offset of the pixel rows, 18
  // the width and 22 the height.
  const int offset = int(u32(10)), width = int(u32(18)), height = int(u32(22));
  // Bits per pixel, a 16-bit little-endian field at byte 28.
  const int bpp = quint8(bytes[28]) | quint8(bytes[29]) << 8;
  // BMP rows are padded to a multiple of 4 bytes: 40 pixels at 8 bits give (320 + 31) / 32 * 4 =
  // 40 bytes, at 24 bits (960 + 31) / 32 * 4 = 120 bytes.
  const int stride = (width * bpp + 31) / 32 * 4;
  // The rows are copied first because replace rewrites `bytes` in place, and later rows must still
  // come from the original order.
  const QByteArray rows = bytes.mid(offset, stride * height);
  for (int y = 0; y < height; ++y) {
    // Row y takes the original row height - 1 - y; each replacement has the same length, so the
    // file size and every offset stay as they were.
    bytes.replace(offset + y * stride, stride, rows.mid((height - 1 - y) * stride, stride));
  }
  // A height of 30 becomes the two's complement of -30, written back byte by byte, lowest first,
  // over bytes 22 to 25.
  const quint32 negative = quint32(-height);
  for (int k = 0; k < 4; ++k) bytes[22 + k] = char(negative >> (8 * k));
  return bytes;
}

QByteArray asBytes(const hostile::Bytes &b) {
  // QByteArray copies the bytes; the size is narrowed to int for its constructor.
  return QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<int>(b.size()));
}

// A PNG's iCCP chunk holding `profile`.
hostile::Bytes iccChunk(const QByteArray &profile) {
  // compressBound is zlib's worst-case output size; compress lowers `size` to the length it wrote,
  // and the second resize trims to it.
  uLongf size = compressBound(uLong(profile.size()));
  // An iCCP payload starts with a profile name, its zero terminator and compression method 0
  // (zlib), as PNG defines the chunk.
  hostile::Bytes data{'p', 0, 0};
  data.resize(3 + size);
  compress(data.data() + 3, &size, reinterpret_cast<const Bytef *>(profile.constData()),
           uLong(profile.size()));
  data.resize(3 + size);
  return hostile::pngChunk("iCCP", data);
}

// The mirrored copy the program saves of a mask read from `path`
// (dmd/dmd.cpp: the copy's suffix, else the mask's handler), flipped both
// ways. Qt's readers and its flip leave the bits past a row's last pixel
// undefined, and its BMP writer writes them (two of QImage's own copies of
// a 1-bit mask differ there): they are cleared first.
QByteArray mirroredCopy(const QImage &mask, const QString &path, const QByteArray &handler) {
  // The suffix is lower-cased, so "bmp.JPG" gives "jpg"; a name without a suffix, such as "gray",
  // gives an empty one.
  const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
  // An empty or unwritable suffix falls back to the handler, so "gray" is saved as the handler's
  // format.
  const QByteArray format =
      QImageWriter::supportedImageFormats().contains(suffix) ? suffix : handler;
  QImage copy = mask.mirrored(true, true);
  // Bits a row in use: 3 pixels at depth 1 give 3, 40 pixels of RGB32 give 1280.
  const int bits = copy.width() * copy.depth();
  for (int y = 0; y < copy.height(); ++y) {
    uchar *row = copy.scanLine(y);
    // Only when the last byte is partly used: for 3 bits, uchar(0xFF00 >> 3) is 0xE0, keeping the
    // three high bits, the ones a Mono row fills first.
    if (bits % 8 != 0) row[bits / 8] &= uchar(0xFF00 >> (bits % 8));
    // Bytes past the last used one up to bytesPerLine are zeroed: 3 one-bit pixels use 1 byte of a
    // 4-byte line, so 3 are cleared.
    const int used = (bits + 7) / 8;
    std::memset(row + used, 0, size_t(copy.bytesPerLine() - used));
  }
  // The bytes are compared by readsAsQImage, so both sides must be saved in one and the same
  // format.
  return encoded(copy, format.constData());
}

// `image` is QImage's picture `expected` and what QImage keeps with it.
void compareWithQImage(const QImage &image, const QImage &expected) {
  // Null-ness and size come first, so the row loop below only runs over pictures of equal shape.
  QCOMPARE(image.isNull(), expected.isNull());
  QCOMPARE(image.size(), expected.size());
  QCOMPARE(image.format(), expected.format());
  // Equal bytesPerLine gives both pictures the same row layout before rows are compared byte by
  // byte.
  QCOMPARE(image.bytesPerLine(), expected.bytesPerLine());
  for (int y = 0; y < image.height(); ++y) {
    // The picture's own bytes a row (the padding past them is no pixel).
    const int used = (image.width() * image.depth() + 7) / 8;
    // used is (width * depth + 7) / 8, e.g. 160 bytes for 40 RGB32 pixels and 1 byte for 3 Mono
    // pixels; the row number names the first row that differs.
    QVERIFY2(std::memcmp(image.constScanLine(y), expected.constScanLine(y), size_t(used)) == 0,
             qPrintable(QStringLiteral("row %1").arg(y)));
  }
  // The colour table matters for the Mono, Indexed8 and palette rows, where pixels are only
  // indexes.
  QCOMPARE(image.colorTable(), expected.colorTable());
  QCOMPARE(image.colorSpace(), expected.colorSpace());
  // The ICC bytes are compared beside the colour space objects, which the row with a profile of
  // its own relies on.
  QCOMPARE(image.colorSpace().iccProfile(), expected.colorSpace().iccProfile());
  // Keys are compared as a list, then each value, so a missing or extra key and a changed value
  // both fail.
  QCOMPARE(image.textKeys(), expected.textKeys());
  for (const QString &key : expected.textKeys()) QCOMPARE(image.text(key), expected.text(key));
  QCOMPARE(image.dotsPerMeterX(), expected.dotsPerMeterX());
  QCOMPARE(image.dotsPerMeterY(), expected.dotsPerMeterY());
  QCOMPARE(image.offset(), expected.offset());
  QCOMPARE(image.devicePixelRatio(), expected.devicePixelRatio());
}

}  // namespace

// QtTest runs the slots in order of declaration, each _data slot feeding the slot of the same name
// one row at a time; every slot shares the temporary directory and the remembered decoder program.
class TestUserImage : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(m_dir.isValid());
    // The decoder is started before the first slot so that the pool's program can be remembered.
    prestartUserImageDecoder();
    // Kept so that misbehavingDecoder and decoderMissing can put the real decoder back after
    // swapping it.
    m_decoder = userImageDecoders().program();
    QVERIFY(!m_decoder.empty());
  }

  // Ordinary masks, and files whose name says another format than their
  // bytes: the handler, the picture, what QImage keeps with it and the
  // mirrored copy are QImage(path)'s.
  void readsAsQImage_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    // Each call encodes the 40 x 30 pattern converted to `format` in the writer named by `as`.
    const auto file = [](QImage::Format format, const char *as) {
      return encoded(pattern(format), as);
    };
    QTest::newRow("1-bit BMP") << "mono.bmp" << file(QImage::Format_Mono, "BMP");
    QTest::newRow("8-bit gray BMP") << "gray.bmp" << file(QImage::Format_Grayscale8, "BMP");
    QTest::newRow("8-bit palette BMP") << "palette.bmp" << file(QImage::Format_Indexed8, "BMP");
    QTest::newRow("24-bit BMP") << "rgb.bmp" << file(QImage::Format_RGB32, "BMP");
    // 1920 x 1080 is 2,073,600 pixels, well within the limit that atThePixelLimit reaches.
    QTest::newRow("24-bit BMP 1920 x 1080")
        << "large.bmp" << encoded(pattern(QImage::Format_RGB32, 1920, 1080), "BMP");
    // Top-down files must come out as the same rows in the same order as their bottom-up
    // originals.
    QTest::newRow("top-down 8-bit BMP")
        << "top_down.bmp" << topDown(file(QImage::Format_Grayscale8, "BMP"));
    QTest::newRow("top-down 24-bit BMP")
        << "top_down_rgb.bmp" << topDown(file(QImage::Format_RGB32, "BMP"));
    QTest::newRow("1-bit PNG") << "mono.png" << file(QImage::Format_Mono, "PNG");
    QTest::newRow("8-bit gray PNG") << "gray.png" << file(QImage::Format_Grayscale8, "PNG");
    QTest::newRow("16-bit gray PNG") << "deep.png" << file(QImage::Format_Grayscale16, "PNG");
    QTest::newRow("palette PNG") << "palette.png" << file(QImage::Format_Indexed8, "PNG");
    QTest::newRow("colour PNG") << "rgb.png" << file(QImage::Format_RGB32, "PNG");
    QTest::newRow("RGBA PNG") << "rgba.png" << file(QImage::Format_ARGB32, "PNG");
    // The lambda runs at once; its bytes are the row's data.
    QTest::newRow("PNG with text, resolution and offset") << "text.png" << [] {
      QImage image = pattern(QImage::Format_Grayscale8);
      // A non-ASCII character checks that the text survives the decoder's reply unchanged.
      image.setText(QStringLiteral("Description"), QStringLiteral("mask \u00e9 7"));
      image.setText(QStringLiteral("Author"), QStringLiteral("bench"));
      image.setDotsPerMeterX(11811);
      image.setDotsPerMeterY(5000);
      image.setOffset(QPoint(3, -4));
      return encoded(image, "PNG");
    }();
    QTest::newRow("PNG with Qt's ICC profile") << "icc.png" << [] {
      QImage image = pattern(QImage::Format_RGB32);
      image.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
      return encoded(image, "PNG");
    }();
    QTest::newRow("PNG with an ICC profile of its own") << "own_icc.png" << [] {
      // Qt's profile of a space with another creation date: not the one Qt
      // would make of the space's names.
      QByteArray profile =
          QColorSpace(QColorSpace::Primaries::DciP3D65, QColorSpace::TransferFunction::Gamma, 1.9f)
              .iccProfile();
      profile.replace(24, 12, QByteArray::fromHex("07e80003000e000c001e0000"));
      // A 16 x 16 gray PNG carrying only this chunk, so the profile is the only thing that sets
      // the colour space.
      return asBytes(hostile::pngGray(16, 16, iccChunk(profile)));
    }();
    QTest::newRow("PNG with sRGB")
        << "srgb.png" << asBytes(hostile::pngGray(16, 16, hostile::pngChunk("sRGB", {0})));
    QTest::newRow("PNG with gAMA")
        << "gamma.png"
        << asBytes(hostile::pngGray(16, 16, hostile::pngChunk("gAMA", {0, 0, 0xB1, 0x8F})));
    QTest::newRow("PNG named @2x") << "mask@2x.png" << file(QImage::Format_Grayscale8, "PNG");
    QTest::newRow("baseline gray JPEG")
        << "gray.jpg" << asBytes(hostile::jpegEncoded(320, 240, 1, hostile::JpegCoding::Baseline));
    QTest::newRow("progressive colour JPEG")
        << "photo.jpeg"
        << asBytes(hostile::jpegEncoded(333, 211, 3, hostile::JpegCoding::Progressive));
    QTest::newRow("arithmetic progressive colour JPEG")
        << "arith.jpg"
        << asBytes(hostile::jpegEncoded(333, 211, 3, hostile::JpegCoding::ArithmeticProgressive));
    QTest::newRow("JPEG of one scan a component")
        << "scans.jpg"
        << asBytes(hostile::jpegEncoded(320, 240, 3, hostile::JpegCoding::NonInterleaved));
    QTest::newRow("JPEG with a restart every MCU")
        << "restart.jpg"
        << asBytes(hostile::jpegEncoded(320, 240, 3, hostile::JpegCoding::Progressive, 1));
    QTest::newRow("JPEG with FF DA bytes in an APP segment")
        << "app.jpg"
        << asBytes(hostile::jpegWithScanBytesInApp(
               hostile::jpegEncoded(1000, 1000, 3, hostile::JpegCoding::Baseline), 100000));
    QTest::newRow("colour JPEG 2560 x 2560")
        << "claim.jpg" << asBytes(hostile::jpegClaim(2560, 2560, 3, false));
    QTest::newRow("Qt's JPEG") << "qt.jpg" << file(QImage::Format_RGB32, "JPEG");
    QTest::newRow("binary PBM") << "mono.pbm" << file(QImage::Format_Mono, "PBM");
    QTest::newRow("binary PGM") << "gray.pgm" << file(QImage::Format_Grayscale8, "PGM");
    QTest::newRow("binary PPM") << "rgb.ppm" << file(QImage::Format_RGB32, "PPM");
    QTest::newRow("ASCII PGM") << "ascii.pgm" << QByteArray("P2\n3 2\n255\n0 7 255\n1 2 3\n");
    QTest::newRow("ASCII PBM") << "ascii.pbm" << QByteArray("P1\n3 2\n1 0 1\n0 1 0\n");
    QTest::newRow("GIF") << "dot.gif"
                         << QByteArray::fromBase64(
                                "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
    QTest::newRow("XPM") << "pattern.xpm" << file(QImage::Format_Indexed8, "XPM");
    // Names that disagree with the bytes: the handler must be the one QImageReader picks from the
    // bytes, and the mirrored copy still follows the suffix.
    QTest::newRow("PNG named .bmp") << "png.bmp" << file(QImage::Format_RGB32, "PNG");
    QTest::newRow("JPEG named .bmp") << "jpeg.bmp" << file(QImage::Format_RGB32, "JPEG");
    QTest::newRow("BMP named .png") << "bmp.png" << file(QImage::Format_Mono, "BMP");
    QTest::newRow("BMP named .JPG") << "bmp.JPG" << file(QImage::Format_RGB32, "BMP");
    QTest::newRow("PGM without a suffix") << "gray" << file(QImage::Format_Grayscale8, "PGM");
  }
  void readsAsQImage() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    // An empty row would mean a writer failed, not that the reader did.
    QVERIFY(!bytes.isEmpty());
    const QString path = m_dir.filePath(name);
    writeBytes(path, bytes);
    // QImage(path) is the reference; a null one means the row itself is broken.
    const QImage expected(path);
    QVERIFY(!expected.isNull());
    // QImageReader::format() names the handler Qt picks for the file, which readUserImage must
    // report through its second argument.
    const QByteArray handler = QImageReader(path).format();
    QByteArray chosen;
    const QImage image = readUserImage(path, &chosen);
    QCOMPARE(chosen, handler);
    compareWithQImage(image, expected);
    // The copies are built from each side's own handler, so a wrong handler or wrong padding bits
    // would change the saved bytes.
    QCOMPARE(mirroredCopy(image, path, chosen), mirroredCopy(expected, path, handler));
    // Each row's file is removed, and the removal is checked.
    QVERIFY(QFile::remove(path));
  }

  // Resources are read in the program, as QImage reads them.
  void resource() {
    const QString path = QStringLiteral(":/qt-project.org/qmime/freedesktop.org.xml");
    // A resource that is not a picture and one that does not exist both give a null image.
    QVERIFY(readUserImage(path).isNull());
    QVERIFY(readUserImage(QStringLiteral(":/no/such/image.png")).isNull());
  }

  // Files the decoder refuses or reads as QImage reads them, within its
  // limits, the format untouched on a refusal. `expect`:
  //   refused    the header claims more than the pixel limit, or no image
  //   qimage     what QImage(path) makes of it, null or not
  //   bounded    refused by a limit, or what QImage(path) makes of it
  //   picture    refused by a limit, or the picture in `reference` (QImage
  //              would keep, or inflate, gigabytes to get it)
  void boundedOrAsQImage_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expect");
    QTest::addColumn<QByteArray>("reference");
    const QString refused = QStringLiteral("refused"), qimage = QStringLiteral("qimage"),
                  bounded = QStringLiteral("bounded"), picture = QStringLiteral("picture");
    // The 16 x 16 gray PNG without extra chunks: the picture expected from every `picture` row.
    const QByteArray plain = asBytes(hostile::pngGray(16, 16));
    // 16384 x 16384 is 268,435,456 pixels; atThePixelLimit shows 4096 x 4096 (16,777,216) is still
    // read.
    QTest::newRow("BMP claiming 16384 x 16384")
        << asBytes(hostile::bmpRle8Claim(16384, 16384, 118)) << refused << QByteArray();
    // A negative height marks a top-down file; its magnitude is what counts against the limit.
    QTest::newRow("top-down BMP claiming 16384 x 16384")
        << asBytes(hostile::bmpRle8Claim(16384, -16384, 118)) << refused << QByteArray();
    // 4097 x 4096 is 16,781,312 pixels, one column past the 4096 x 4096 that atThePixelLimit
    // reads, so this row is refused.
    QTest::newRow("1-bit BMP of 4097 x 4096") << [] {
      QImage mono(4097, 4096, QImage::Format_Mono);
      mono.fill(1);
      return encoded(mono, "BMP");
    }() << refused << QByteArray();
    QTest::newRow("progressive JPEG claiming 30000 x 30000")
        << asBytes(hostile::jpegClaim(30000, 30000, 1, true)) << refused << QByteArray();
    QTest::newRow("progressive CMYK JPEG 8192 x 8192")
        << asBytes(hostile::jpegClaim(8192, 8192, 4, true)) << refused << QByteArray();
    QTest::newRow("arithmetic progressive JPEG claiming 5700 x 5700")
        << asBytes(hostile::jpegArithmeticClaim(5700, 5700, 3)) << refused << QByteArray();
    QTest::newRow("JPEG of 66 arithmetic refinement scans")
        << asBytes(hostile::jpegRefinementScans(5700, 5700, 66, true)) << refused << QByteArray();
    QTest::newRow("JPEG of 66 Huffman refinement scans")
        << asBytes(hostile::jpegRefinementScans(5700, 5700, 66, false)) << refused << QByteArray();
    QTest::newRow("EXR magic") << asBytes(hostile::exrStub()) << refused << QByteArray();
    QTest::newRow("empty") << QByteArray() << refused << QByteArray();
    QTest::newRow("text") << QByteArray("not an image") << refused << QByteArray();
    // `bounded`: the decoder may stop this file, but a picture it returns must match QImage's.
    QTest::newRow("JPEG of 60000 empty scans")
        << asBytes(hostile::jpegManyScans(1000, 1000, 60000)) << bounded << QByteArray();
    // 32 << 20 is 33,554,432 spaces before the only sample; the result must still equal QImage's,
    // null or not.
    QTest::newRow("ASCII PGM of more than 32 MiB")
        << QByteArray("P2\n1 1\n255\n").append(QByteArray(32 << 20, ' ')).append("7\n") << qimage
        << QByteArray();
    QTest::newRow("PNG whose long image data stops before its last row") << [] {
      const hostile::Bytes photo = hostile::pngNoise(400, 300, 8, 0, false);
      // The IDAT stream is cut in half, so decoding runs out of data partway through the rows.
      const hostile::Bytes z = hostile::pngImageData(photo);
      return asBytes(hostile::pngWithImageData(
          photo, hostile::Bytes(z.begin(), z.begin() + std::ptrdiff_t(z.size() / 2))));
    }() << qimage << QByteArray();
    // Only the first 60 bytes of the file are kept.
    QTest::newRow("PNG cut in its image data")
        << asBytes(hostile::pngGray(16, 16)).left(60) << qimage << QByteArray();
    // Twelve bytes are exactly an IEND chunk: length, type and CRC, with no data.
    QTest::newRow("PNG without IEND")
        << asBytes(hostile::pngGray(16, 16)).chopped(12) << qimage << QByteArray();
    // An upper-case first letter marks a PNG chunk as critical, so a reader must not skip it;
    // "prVt" below is ancillary and may be skipped.
    QTest::newRow("PNG with an unknown critical chunk")
        << asBytes(hostile::pngGray(16, 16, hostile::pngChunk("PRVT", {1}))) << qimage
        << QByteArray();
    QTest::newRow("PNG of 60000 unknown chunks")
        << asBytes(
               hostile::pngGray(16, 16, hostile::repeated(hostile::pngChunk("prVt", {}), 60000)))
        << qimage << QByteArray();
    QTest::newRow("noisy PNG with garbage after its stream") << [] {
      const hostile::Bytes photo = hostile::pngNoise(400, 300, 8, 0, false);
      hostile::Bytes z = hostile::pngImageData(photo);
      // 50,000 bytes follow the end of the zlib stream inside the image data.
      z.insert(z.end(), 50'000, 0xA5);
      return asBytes(hostile::pngWithImageData(photo, z));
    }() << qimage << QByteArray();
    // 129 chunks of 7.9 MB come to about 1.02 GB of text.
    QTest::newRow("PNG of 129 zTXt of 7.9 MB")
        << asBytes(hostile::pngManyTexts("zTXt", 129, 7'900'000, false)) << picture << plain;
    QTest::newRow("PNG of 129 iTXt of 7.9 MB")
        << asBytes(hostile::pngManyTexts("iTXt", 129, 7'900'000, false)) << picture << plain;
    QTest::newRow("PNG of 129 zTXt after IDAT")
        << asBytes(hostile::pngManyTexts("zTXt", 129, 7'900'000, true)) << picture << plain;
    // 80u << 20 is 83,886,080 bytes after the rows, and 1ull << 30 below is 1,073,741,824.
    QTest::newRow("PNG of 80 MiB past the rows")
        << asBytes(hostile::pngGray(16, 16, {}, {}, 80u << 20)) << picture << plain;
    QTest::newRow("PNG of 1 GiB past the rows")
        << asBytes(hostile::pngGray(16, 16, {}, {}, 1ull << 30)) << picture << plain;
  }
  void boundedOrAsQImage() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expect);
    QFETCH(QByteArray, reference);
    // Every row is written under a .bmp name whatever its bytes, so the suffix never decides the
    // reader.
    const QString path = m_dir.filePath(QStringLiteral("hostile.bmp"));
    writeBytes(path, bytes);
    // A sentinel: a null result must leave the format as it was.
    QByteArray format("untouched");
    const QImage image = readUserImage(path, &format);
    if (image.isNull()) QCOMPARE(format, QByteArray("untouched"));
    if (expect == QLatin1String("refused")) {
      QVERIFY(image.isNull());
    } else if (expect == QLatin1String("qimage") ||
               (expect == QLatin1String("bounded") && !image.isNull())) {
      // QImage(path) may itself be null here; compareWithQImage then checks that both are null.
      compareWithQImage(image, QImage(path));
    } else if (!image.isNull()) {
      // The reference is decoded from memory, which needs none of the gigabytes the file would
      // cost QImage.
      const QImage expected = QImage::fromData(reference);
      QCOMPARE(image, expected);
      QCOMPARE(image.format(), expected.format());
    }
  }

  // The largest picture the limit admits reads.
  void atThePixelLimit() {
    const QString path = m_dir.filePath(QStringLiteral("limit.bmp"));
    // 4096 x 4096 is 16,777,216 pixels; in RGB32 that is 64 MiB of pixel data.
    QVERIFY(pattern(QImage::Format_RGB32, 4096, 4096).save(path, "BMP"));
    compareWithQImage(readUserImage(path), QImage(path));
    QImage gray(4096, 4096, QImage::Format_Grayscale16);
    gray.fill(Qt::gray);
    // Overwrites limit.bmp with PNG bytes, so the handler follows the bytes and not the name; at
    // 16 bits a pixel this is 32 MiB.
    QVERIFY(gray.save(path, "PNG"));
    compareWithQImage(readUserImage(path), QImage(path));
  }

  void notARegularFile() {
    // An empty path, a missing file and a directory all give null.
    QVERIFY(readUserImage(QString()).isNull());
    QVERIFY(readUserImage(m_dir.filePath(QStringLiteral("missing.bmp"))).isNull());
    QVERIFY(readUserImage(m_dir.path()).isNull());
    const QString fifo = m_dir.filePath(QStringLiteral("fifo.bmp"));
    // 0600 lets only the owner read or write the FIFO; mkfifo returns 0 on success.
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A blocking open of a FIFO for reading waits for a writer, so returning at all shows it was
    // not opened that way.
    QVERIFY(readUserImage(fifo).isNull());  // and does not block
  }

  // A decoder that crashes, never answers, spins or runs out of memory is a
  // refusal by its limits (here a deadline of 1 s, not the default's 20 s),
  // and the next read gets a decoder again.
  void misbehavingDecoder_data() {
    QTest::addColumn<QByteArray>("word");
    QTest::newRow("crashes") << QByteArray("abort");
    QTest::newRow("never answers") << QByteArray("hang");
    QTest::newRow("spins") << QByteArray("spin");
    QTest::newRow("takes all memory") << QByteArray("memory");
  }
  void misbehavingDecoder() {
    QFETCH(QByteArray, word);
    const QString rogue = m_dir.filePath(QStringLiteral("rogue.bmp"));
    const QString plain = m_dir.filePath(QStringLiteral("plain.bmp"));
    // The rogue decoder picks its misbehaviour from this word in the file.
    writeBytes(rogue, word);
    // "white" is no word the rogue decoder acts on, so it answers with a 1 x 1 white picture.
    writeBytes(plain, "white");
    decoder_process::Pool &pool = userImageDecoders();
    decoder_process::Limits limits = image_limits::decoderLimits();
    // 300 ms of CPU and 1000 ms of wall time replace the default limits, so a hang or spin ends
    // within a second.
    limits.cpu = std::chrono::milliseconds(300);
    limits.wall = std::chrono::milliseconds(1000);
    pool.setLimits(limits);
    pool.setProgram(ROGUE_DECODER);
    QByteArray format("untouched");
    // The white pixel and the handler "rogue" prove the rogue program is the one in use before it
    // misbehaves.
    QCOMPARE(readUserImage(plain, &format).pixel(0, 0), qRgb(255, 255, 255));
    QCOMPARE(format, QByteArray("rogue"));
    format = "untouched";
    QElapsedTimer timer;
    timer.start();
    QVERIFY(readUserImage(rogue, &format).isNull());
    // 10,000 ms is ten times the wall limit, room for a slow machine while still catching a read
    // that waits on a hung decoder.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(format, QByteArray("untouched"));
    // The read after a failure must get a working decoder again.
    QCOMPARE(readUserImage(plain).pixel(0, 0), qRgb(255, 255, 255));
    // The program and the limits are both restored before a real picture is read, so later slots
    // see the defaults.
    pool.setProgram(m_decoder);
    pool.setLimits(image_limits::decoderLimits());
    const QString mask = m_dir.filePath(QStringLiteral("after.bmp"));
    QVERIFY(pattern(QImage::Format_Mono).save(mask));
    compareWithQImage(readUserImage(mask), QImage(mask));
  }

  // Without its decoder nothing is read (and the program does not crash).
  void decoderMissing() {
    const QString mask = m_dir.filePath(QStringLiteral("mask.bmp"));
    QVERIFY(pattern(QImage::Format_Mono).save(mask));
    // A path in the temporary directory that was never created, so no program can be started from
    // it.
    userImageDecoders().setProgram(m_dir.filePath(QStringLiteral("no-decoder")).toStdString());
    QVERIFY(readUserImage(mask).isNull());
    userImageDecoders().setProgram(m_decoder);
    // Restoring the program makes reads work again without restarting the test.
    QVERIFY(!readUserImage(mask).isNull());
  }

  // Threads reading at once each get their own file's picture.
  void threadsAtOnce() {
    std::vector<QString> paths;
    std::vector<QImage> expected;
    for (int k = 0; k < 8; ++k) {
      paths.push_back(m_dir.filePath(QStringLiteral("thread%1.png").arg(k)));
      // Widths 300 to 307 make every file's picture different, so a thread given another thread's
      // picture would fail.
      QVERIFY(pattern(QImage::Format_RGB32, 300 + k, 200).save(paths.back()));
      expected.emplace_back(paths.back());
    }
    std::vector<QImage> got(paths.size());
    std::vector<int> same(paths.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < paths.size(); ++k) {
      // Each thread writes only slot k of got and same, so no element is written by two threads.
      threads.emplace_back([&, k] {
        for (int round = 0; round < 5; ++round) {
          got[k] = readUserImage(paths[k]);
          // QImage's == compares size, format and pixels; five rounds give each thread five
          // chances to get a wrong picture.
          same[k] += got[k] == expected[k] ? 1 : 0;
        }
      });
    }
    // All threads are joined before the counts are read.
    for (std::thread &t : threads) t.join();
    for (std::size_t k = 0; k < paths.size(); ++k) QCOMPARE(same[k], 5);
  }

 private:
  // The directory and its files are removed when the test object is destroyed.
  QTemporaryDir m_dir;
  std::string m_decoder;
};

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestUserImage)
#include "test_user_image.moc"
