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
    QTest::newRow("PNG inflating 80 MiB past its rows")
        << asBytes(hostile::pngGray(16, 16, {}, {}, 80u << 20));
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

  // Qt's handler never sees a PNG's text, unknown or late chunks: the
  // picture is the same without them.
  void pngChunksLoadAsIfAbsent_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("129 zTXt of 7.9 MB")
        << asBytes(hostile::pngManyTexts("zTXt", 129, 7'900'000, false));
    QTest::newRow("100 zTXt of 7.9 MB")
        << asBytes(hostile::pngManyTexts("zTXt", 100, 7'900'000, false));
    QTest::newRow("129 iTXt of 7.9 MB")
        << asBytes(hostile::pngManyTexts("iTXt", 129, 7'900'000, false));
    QTest::newRow("129 zTXt after IDAT")
        << asBytes(hostile::pngManyTexts("zTXt", 129, 7'900'000, true));
    QTest::newRow("60000 unknown chunks") << asBytes(
        hostile::pngGray(16, 16, hostile::repeated(hostile::pngChunk("prVt", {}), 60000)));
  }
  void pngChunksLoadAsIfAbsent() {
    QFETCH(QByteArray, bytes);
    const QString plain = m_dir.filePath(QStringLiteral("plain.png"));
    writeBytes(plain, asBytes(hostile::pngGray(16, 16)));
    const QString path = m_dir.filePath(QStringLiteral("chunks.png"));
    writeBytes(path, bytes);
    const QImage expected(plain);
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
