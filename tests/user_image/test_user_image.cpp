// readUserImage: BMP, PNG, JPEG and PBM/PGM/PPM decode exactly as QImage
// decodes them, whatever the file's name; other formats, files that are no
// regular files and pictures past the budget give a null image.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "hostile_images.h"
#include "hostile_jpeg.h"
#include "hostile_png.h"
#include "user_image.h"

namespace {

// Every row and column different.
QImage pattern(QImage::Format format) {
  QImage image(40, 30, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 6, y * 8, (x + y) * 3));
  }
  return image.convertToFormat(format);
}

void writeBytes(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// The BMP in `bytes` stored top-down: its rows in reverse order and its
// height negative, as some writers store them.
QByteArray topDown(QByteArray bytes) {
  const auto u32 = [&](int at) {
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 |
           quint32(quint8(bytes[at + 2])) << 16 | quint32(quint8(bytes[at + 3])) << 24;
  };
  const int offset = int(u32(10)), width = int(u32(18)), height = int(u32(22));
  const int bpp = quint8(bytes[28]) | quint8(bytes[29]) << 8;
  const int stride = (width * bpp + 31) / 32 * 4;
  const QByteArray rows = bytes.mid(offset, stride * height);
  for (int y = 0; y < height; ++y) {
    bytes.replace(offset + y * stride, stride, rows.mid((height - 1 - y) * stride, stride));
  }
  const quint32 negative = quint32(-height);
  for (int k = 0; k < 4; ++k) bytes[22 + k] = char(negative >> (8 * k));
  return bytes;
}

QByteArray asBytes(const hostile::Bytes &b) {
  return QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<int>(b.size()));
}

}  // namespace

class TestUserImage : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(m_dir.isValid()); }

  void familiesDecodeAsQImage_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("writeAs");
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("handler");
    QTest::newRow("1-bit BMP") << "mono.bmp" << QByteArray("BMP") << int(QImage::Format_Mono)
                               << QByteArray("bmp");
    QTest::newRow("8-bit BMP") << "gray.bmp" << QByteArray("BMP") << int(QImage::Format_Grayscale8)
                               << QByteArray("bmp");
    QTest::newRow("24-bit BMP") << "rgb.bmp" << QByteArray("BMP") << int(QImage::Format_RGB32)
                                << QByteArray("bmp");
    QTest::newRow("8-bit PNG") << "gray.png" << QByteArray("PNG") << int(QImage::Format_Grayscale8)
                               << QByteArray("png");
    QTest::newRow("16-bit PNG") << "deep.png" << QByteArray("PNG")
                                << int(QImage::Format_Grayscale16) << QByteArray("png");
    QTest::newRow("1-bit PNG") << "mono.png" << QByteArray("PNG") << int(QImage::Format_Mono)
                               << QByteArray("png");
    QTest::newRow("palette PNG") << "palette.png" << QByteArray("PNG")
                                 << int(QImage::Format_Indexed8) << QByteArray("png");
    QTest::newRow("RGBA PNG") << "rgba.png" << QByteArray("PNG") << int(QImage::Format_ARGB32)
                              << QByteArray("png");
    QTest::newRow("JPEG") << "photo.jpg" << QByteArray("JPEG") << int(QImage::Format_RGB32)
                          << QByteArray("jpeg");
    QTest::newRow("PBM") << "mono.pbm" << QByteArray("PBM") << int(QImage::Format_Mono)
                         << QByteArray("pbm");
    QTest::newRow("PGM") << "gray.pgm" << QByteArray("PGM") << int(QImage::Format_Grayscale8)
                         << QByteArray("pgm");
    QTest::newRow("PNG named .bmp")
        << "png.bmp" << QByteArray("PNG") << int(QImage::Format_RGB32) << QByteArray("png");
    QTest::newRow("JPEG named .bmp")
        << "jpeg.bmp" << QByteArray("JPEG") << int(QImage::Format_RGB32) << QByteArray("jpeg");
  }
  void familiesDecodeAsQImage() {
    QFETCH(QString, name);
    QFETCH(QByteArray, writeAs);
    QFETCH(int, format);
    QFETCH(QByteArray, handler);
    const QString path = m_dir.filePath(name);
    QVERIFY(pattern(QImage::Format(format)).save(path, writeAs.constData()));
    const QImage expected(path);
    QVERIFY(!expected.isNull());
    QByteArray chosen;
    const QImage image = readUserImage(path, &chosen);
    QCOMPARE(chosen, handler);
    QCOMPARE(image, expected);
    QCOMPARE(image.format(), expected.format());
  }

  // Top-down BMPs (Qt's handler gives their height negative) load as QImage
  // loads them; their mirrored copy is the mirrored picture.
  void topDownBmp_data() {
    QTest::addColumn<int>("format");
    QTest::newRow("8-bit gray 1024 x 768") << int(QImage::Format_Grayscale8);
    QTest::newRow("24-bit 1024 x 768") << int(QImage::Format_RGB32);
  }
  void topDownBmp() {
    QFETCH(int, format);
    const QString bottomUp = m_dir.filePath(QStringLiteral("bottom_up.bmp"));
    const QString path = m_dir.filePath(QStringLiteral("top_down.bmp"));
    QVERIFY(pattern(QImage::Format(format)).scaled(1024, 768).save(bottomUp, "BMP"));
    QFile f(bottomUp);
    QVERIFY(f.open(QIODevice::ReadOnly));
    writeBytes(path, topDown(f.readAll()));
    const QImage expected(path);
    QCOMPARE(expected.size(), QSize(1024, 768));
    QCOMPARE(expected, QImage(bottomUp));
    const QImage image = readUserImage(path);
    QCOMPARE(image, expected);
    const QString copy = m_dir.filePath(QStringLiteral("top_down_mirrored.bmp"));
    QVERIFY(image.mirrored(true, false).save(copy));
    QCOMPARE(readUserImage(copy), expected.mirrored(true, false));
  }

  // The budget charges Qt's own picture format and the use: a 1-bit mask of
  // 8192 x 8192 is mirrored (two pictures of 8 MB), its preview's 32-bit
  // pixmap (256 MB) is refused; a gray one of 4096 x 4096 takes both.
  void budgetByFormatAndUse() {
    const QString path = m_dir.filePath(QStringLiteral("large.bmp"));
    QImage mono(8192, 8192, QImage::Format_Mono);
    mono.fill(1);
    QVERIFY(mono.save(path, "BMP"));
    QCOMPARE(readUserImage(path).size(), QSize(8192, 8192));
    QVERIFY(readUserImage(path, nullptr, UserImageUse::Preview).isNull());
    QImage gray(4096, 4096, QImage::Format_Grayscale8);
    gray.fill(7);
    QVERIFY(gray.save(path, "BMP"));
    QCOMPARE(readUserImage(path).size(), QSize(4096, 4096));
    QCOMPARE(readUserImage(path, nullptr, UserImageUse::Preview).size(), QSize(4096, 4096));
  }

  void refused_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("BMP claiming 16384 x 16384")
        << asBytes(hostile::bmpRle8Claim(16384, 16384, 118));
    QTest::newRow("progressive JPEG claiming 30000 x 30000")
        << asBytes(hostile::jpegClaim(30000, 30000, 1, true));
    QTest::newRow("progressive CMYK JPEG 8192 x 8192")
        << asBytes(hostile::jpegClaim(8192, 8192, 4, true));
    QTest::newRow("JPEG of 60000 empty scans")
        << asBytes(hostile::jpegManyScans(1000, 1000, 60000));
    QTest::newRow("ASCII PGM of more than 32 MiB")
        << QByteArray("P2\n1 1\n255\n").append(QByteArray(32 << 20, ' ')).append("7\n");
    QTest::newRow("arithmetic progressive JPEG claiming 5700 x 5700")
        << asBytes(hostile::jpegArithmeticClaim(5700, 5700, 3));
    QTest::newRow("JPEG of 66 arithmetic refinement scans")
        << asBytes(hostile::jpegRefinementScans(5700, 5700, 66, true));
    QTest::newRow("JPEG of 66 Huffman refinement scans")
        << asBytes(hostile::jpegRefinementScans(5700, 5700, 66, false));
    QTest::newRow("PNG whose long image data stops before its last row") << [] {
      const hostile::Bytes photo = hostile::pngNoise(400, 300, 8, 0, false);
      const hostile::Bytes z = hostile::pngImageData(photo);
      return asBytes(hostile::pngWithImageData(
          photo, hostile::Bytes(z.begin(), z.begin() + std::ptrdiff_t(z.size() / 2))));
    }();
    QTest::newRow("PNG cut in its image data") << asBytes(hostile::pngGray(16, 16)).left(60);
    QTest::newRow("PNG without IEND") << asBytes(hostile::pngGray(16, 16)).chopped(12);
    QTest::newRow("PNG with an unknown critical chunk")
        << asBytes(hostile::pngGray(16, 16, hostile::pngChunk("PRVT", {1})));
    QTest::newRow("EXR magic") << asBytes(hostile::exrStub());
    QTest::newRow("GIF") << QByteArray::fromBase64(
        "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("not an image");
  }
  void refused() {
    QFETCH(QByteArray, bytes);
    const QString path = m_dir.filePath(QStringLiteral("refused.bmp"));
    writeBytes(path, bytes);
    QByteArray format("untouched");
    QVERIFY(readUserImage(path, &format).isNull());
    QCOMPARE(format, QByteArray("untouched"));
  }

  // JPEGs of every coding decode as QImage decodes them; FF DA bytes in a
  // segment are no scans, and a single-scan JPEG needs no coefficient
  // buffers (a 2560 x 2560 colour one fits).
  void jpegsDecodeAsQImage_data() {
    using hostile::JpegCoding;
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("baseline gray")
        << asBytes(hostile::jpegEncoded(320, 240, 1, JpegCoding::Baseline));
    QTest::newRow("progressive colour")
        << asBytes(hostile::jpegEncoded(333, 211, 3, JpegCoding::Progressive));
    QTest::newRow("arithmetic progressive colour")
        << asBytes(hostile::jpegEncoded(333, 211, 3, JpegCoding::ArithmeticProgressive));
    QTest::newRow("one scan a component")
        << asBytes(hostile::jpegEncoded(320, 240, 3, JpegCoding::NonInterleaved));
    QTest::newRow("a restart every MCU")
        << asBytes(hostile::jpegEncoded(320, 240, 3, JpegCoding::Progressive, 1));
    QTest::newRow("FF DA bytes in an APP segment") << asBytes(hostile::jpegWithScanBytesInApp(
        hostile::jpegEncoded(1000, 1000, 3, JpegCoding::Baseline), 100000));
    QTest::newRow("baseline colour 2560 x 2560")
        << asBytes(hostile::jpegClaim(2560, 2560, 3, false));
  }
  void jpegsDecodeAsQImage() {
    QFETCH(QByteArray, bytes);
    const QString path = m_dir.filePath(QStringLiteral("coded.jpg"));
    writeBytes(path, bytes);
    const QImage expected(path);
    QVERIFY(!expected.isNull());
    const QImage image = readUserImage(path);
    QCOMPARE(image, expected);
  }

  // Qt's handler never sees a PNG's text, unknown or late chunks, nor what
  // follows its rows: the picture is what QImage reads from `reference`
  // (the same PNG without them; empty: the file itself). A photograph's
  // long image data is read from a copy of its rows alone, stored.
  void pngsLoadAsQImage_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("reference");
    const QByteArray plain = asBytes(hostile::pngGray(16, 16));
    QTest::newRow("129 zTXt of 7.9 MB")
        << asBytes(hostile::pngManyTexts("zTXt", 129, 7'900'000, false)) << plain;
    QTest::newRow("100 zTXt of 7.9 MB")
        << asBytes(hostile::pngManyTexts("zTXt", 100, 7'900'000, false)) << plain;
    QTest::newRow("129 iTXt of 7.9 MB")
        << asBytes(hostile::pngManyTexts("iTXt", 129, 7'900'000, false)) << plain;
    QTest::newRow("129 zTXt after IDAT")
        << asBytes(hostile::pngManyTexts("zTXt", 129, 7'900'000, true)) << plain;
    // Only the rows are inflated, and read stored.
    QTest::newRow("80 MiB past the rows")
        << asBytes(hostile::pngGray(16, 16, {}, {}, 80u << 20)) << plain;
    QTest::newRow("1 GiB past the rows")
        << asBytes(hostile::pngGray(16, 16, {}, {}, 1ull << 30)) << plain;
    QTest::newRow("60000 unknown chunks")
        << asBytes(
               hostile::pngGray(16, 16, hostile::repeated(hostile::pngChunk("prVt", {}), 60000)))
        << plain;
    QTest::newRow("noise, 8-bit gray")
        << asBytes(hostile::pngNoise(400, 300, 8, 0, false)) << QByteArray();
    QTest::newRow("noise, colour")
        << asBytes(hostile::pngNoise(300, 200, 8, 2, false)) << QByteArray();
    QTest::newRow("noise, 16-bit gray")
        << asBytes(hostile::pngNoise(300, 300, 16, 0, false)) << QByteArray();
    QTest::newRow("noise, interlaced colour")
        << asBytes(hostile::pngNoise(301, 203, 8, 2, true)) << QByteArray();
    QTest::newRow("noise, palette")
        << asBytes(hostile::pngNoise(400, 300, 8, 3, false)) << QByteArray();
    QTest::newRow("noise, garbage after the stream") << [] {
      const hostile::Bytes photo = hostile::pngNoise(400, 300, 8, 0, false);
      hostile::Bytes z = hostile::pngImageData(photo);
      z.insert(z.end(), 50'000, 0xA5);
      return asBytes(hostile::pngWithImageData(photo, z));
    }() << QByteArray();
  }
  void pngsLoadAsQImage() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, reference);
    const QString path = m_dir.filePath(QStringLiteral("chunks.png"));
    writeBytes(path, bytes);
    const QImage expected = QImage::fromData(reference.isEmpty() ? bytes : reference);
    QVERIFY(!expected.isNull());
    QByteArray chosen;
    const QImage image = readUserImage(path, &chosen);
    QCOMPARE(chosen, QByteArray("png"));
    QCOMPARE(image, expected);
    QCOMPARE(image.format(), expected.format());
  }

  void notARegularFile() {
    QVERIFY(readUserImage(m_dir.filePath(QStringLiteral("missing.bmp"))).isNull());
    QVERIFY(readUserImage(m_dir.path()).isNull());
    const QString fifo = m_dir.filePath(QStringLiteral("fifo.bmp"));
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(readUserImage(fifo).isNull());  // and does not block
  }

 private:
  QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestUserImage)
#include "test_user_image.moc"
