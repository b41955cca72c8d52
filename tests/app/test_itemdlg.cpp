// The item dialog and the compiled-in black bitmap.

#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "itemdlg.h"
#include "modal.h"
#include "offscreen_screens.h"

namespace {

// Exercises ItemDlg through its real modal loop, and checks the black bitmap compiled into the
// resources byte by byte. Tests interact with a running exec() through onNextModal. Each test
// queues a callback that edits fields or presses buttons and then calls exec(), which returns once
// that callback has closed the dialog; nested callbacks handle the file dialog that the mask
// button opens. child() looks widgets up by object name and aborts the whole run with qFatal when
// a name is absent, so callers can use the pointer directly. cleanup() fails any test after which
// cancelPendingModals() returns non-zero.
template <class T>
T *child(QWidget *dlg, const char *name) {
  T *w = dlg->findChild<T *>(name);
  if (!w) qFatal("no widget %s", name);
  return w;
}

// Presses a button of the dialog once its exec() is running.
void pressLater(const char *button) {
  // The lambda captures a pointer to a string literal, and the literal outlives the queued
  // callback.
  onNextModal<ItemDlg>([=](ItemDlg *d) { child<QPushButton>(d, button)->click(); });
}

// Compares every pixel exactly, and an empty image passes. Callers convert to Format_RGB32 first
// so that pixel() returns opaque values that compare equal to qRgb().
bool allPixels(const QImage &img, QRgb rgb) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) != rgb) return false;
  return true;
}

// Reads 4 little-endian bytes at byte offset at. The caller must know that at + 4 fits in b, which
// blackBitmapBytes ensures by checking the size first.
quint32 le32(const QByteArray &b, int at) {
  return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(b.constData()) + at);
}
quint16 le16(const QByteArray &b, int at) {
  return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(b.constData()) + at);
}

}  // namespace

class TestItemDlg : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { keepScreensReachable(); }
  void cleanup() { QCOMPARE(cancelPendingModals(), 0); }
  void blackBitmapBytes();
  void freshDialogOk();
  void cancelAndEscapeReject();
  void moveOriginLeavesCallerValues();
  void moveToPoint();
  void removeTab_data();
  void removeTab();
  void numberFormatting_data();
  void numberFormatting();
  void notANumberReadsZero_data();
  void notANumberReadsZero();
  void openMaskFile_data();
  void openMaskFile();
  void openMaskCancelled();
};

void TestItemDlg::blackBitmapBytes() {
  QFile f(":/Trelvane/allblack.bmp");
  QVERIFY(f.open(QIODevice::ReadOnly));
  const QByteArray b = f.readAll();
  // The size is 62 header bytes plus 98304 pixel bytes. At 1 bit per pixel a 1024-pixel row is 128
  // bytes, already a multiple of 4 so no padding is added, and 128 × 768 = 98304.
  QCOMPARE(b.size(), 98366);
  QCOMPARE(b.left(2), QByteArray("BM"));
  QCOMPARE(le32(b, 2), 98366u);       // file size
  QCOMPARE(le32(b, 6), 0u);           // both reserved words
  QCOMPARE(le32(b, 10), 62u);         // pixel data offset
  QCOMPARE(le32(b, 14), 40u);         // information header size
  QCOMPARE(le32(b, 18), 1024u);       // width
  QCOMPARE(le32(b, 22), 768u);        // height, positive: bottom-up
  QCOMPARE(le16(b, 26), quint16(1));  // planes
  QCOMPARE(le16(b, 28), quint16(1));  // bits per pixel
  QCOMPARE(le32(b, 30), 0u);          // no compression
  QCOMPARE(le32(b, 34), 98304u);      // image size
  QCOMPARE(le32(b, 38), 3780u);       // pixels per metre, x
  QCOMPARE(le32(b, 42), 3780u);       // pixels per metre, y
  QCOMPARE(le32(b, 46), 0u);          // colours used
  QCOMPARE(le32(b, 50), 0u);          // important colours
  // These 8 bytes sit between the 14-byte file header plus the 40-byte information header (offset
  // 54) and the pixel data at 62. They hold the two 4-byte palette entries of a 1-bit image.
  QCOMPARE(b.mid(54, 8), QByteArray("\0\0\0\0\xff\xff\xff\0", 8));
  // Every pixel bit is zero, so every pixel selects palette entry 0.
  QCOMPARE(b.mid(62), QByteArray(98304, '\0'));

  // Decoding through QImage confirms that Qt reads the file as 1024 x 768 at depth 1.
  const QImage img(":/Trelvane/allblack.bmp");
  QCOMPARE(img.size(), QSize(1024, 768));
  QCOMPARE(img.depth(), 1);
}

void TestItemDlg::freshDialogOk() {
  ItemDlg dlg;
  QCOMPARE(dlg.windowTitle(), QString("ItemDlg"));
  QCOMPARE(dlg.size(), QSize(390, 442));
  auto *tabs = child<QTabWidget>(&dlg, "tabWidget");
  QCOMPARE(tabs->count(), 2);
  QCOMPARE(tabs->tabText(0), QString("Exposure"));
  QCOMPARE(tabs->tabText(1), QString("Move"));
  QVERIFY(child<QLineEdit>(&dlg, "maskName_2")->isReadOnly());
  QVERIFY(child<QRadioButton>(&dlg, "moveXY")->isChecked());

  // A fresh dialog already shows an all-black 256 x 192 preview, even though maskName() is empty.
  const QPixmap preview = child<QLabel>(&dlg, "maskLabel")->pixmap(Qt::ReturnByValue);
  QVERIFY(!preview.isNull());
  QCOMPARE(preview.size(), QSize(256, 192));
  QVERIFY(allPixels(preview.toImage().convertToFormat(QImage::Format_RGB32), qRgb(0, 0, 0)));

  // The press must be queued before exec(), because exec() does not return until the dialog
  // closes.
  pressLater("okBtn");
  QCOMPARE(dlg.exec(), int(QDialog::Accepted));
  // Type 0 goes with the Exposure tab being current. moveOriginLeavesCallerValues switches to Move
  // and gets 1.
  QCOMPARE(dlg.itemType(), 0);
  QCOMPARE(dlg.exposureTime(), 100.0);
  QVERIFY(dlg.maskName().isEmpty());
}

void TestItemDlg::cancelAndEscapeReject() {
  {
    ItemDlg dlg;
    onNextModal<ItemDlg>([](ItemDlg *d) {
      child<QLineEdit>(d, "exposureTime_2")->setText("42");
      child<QPushButton>(d, "cancelBtn")->click();
    });
    QCOMPARE(dlg.exec(), int(QDialog::Rejected));
    // Values stay readable after a rejection, so callers must check the exec() result before
    // trusting them.
    QCOMPARE(dlg.exposureTime(), 42.0);  // still readable after Cancel
  }
  {
    ItemDlg dlg;
    // Escape rejects the dialog in the same way as Cancel, without any button being pressed.
    onNextModal<ItemDlg>([](ItemDlg *d) { QTest::keyClick(d, Qt::Key_Escape); });
    QCOMPARE(dlg.exec(), int(QDialog::Rejected));
  }
}

void TestItemDlg::moveOriginLeavesCallerValues() {
  ItemDlg dlg;
  onNextModal<ItemDlg>([](ItemDlg *d) {
    child<QTabWidget>(d, "tabWidget")->setCurrentIndex(1);
    child<QLineEdit>(d, "moveX")->setText("12");
    child<QLineEdit>(d, "moveY")->setText("34");
    child<QRadioButton>(d, "moveOrigin")->click();
    child<QPushButton>(d, "okBtn")->click();
  });
  QCOMPARE(dlg.exec(), int(QDialog::Accepted));
  QCOMPARE(dlg.itemType(), 1);
  QVERIFY(!child<QRadioButton>(&dlg, "moveXY")->isChecked());  // exclusive group
  bool origin = false;
  // These sentinel values prove that moveTarget leaves x and y untouched when the origin is
  // chosen.
  double x = -7, y = -9;
  dlg.moveTarget(&origin, &x, &y);
  QVERIFY(origin);
  QCOMPARE(x, -7.0);
  QCOMPARE(y, -9.0);

  // Setting the origin shows zeros; setting a point checks the XY button again.
  dlg.setMoveTarget(false, 1, 2);
  // The 5 and 6 are discarded, and the 1 and 2 shown before are replaced, so the zeros come from
  // this call.
  dlg.setMoveTarget(true, 5, 6);
  QVERIFY(child<QRadioButton>(&dlg, "moveOrigin")->isChecked());
  QCOMPARE(child<QLineEdit>(&dlg, "moveX")->text(), QString("0"));
  QCOMPARE(child<QLineEdit>(&dlg, "moveY")->text(), QString("0"));
  dlg.setMoveTarget(false, 3, 4);
  QVERIFY(child<QRadioButton>(&dlg, "moveXY")->isChecked());
}

void TestItemDlg::moveToPoint() {
  ItemDlg dlg;
  dlg.setMoveTarget(false, -0.5, 2);
  QCOMPARE(child<QLineEdit>(&dlg, "moveX")->text(), QString("-0.5"));
  QCOMPARE(child<QLineEdit>(&dlg, "moveY")->text(), QString("2"));
  // origin starts as true to prove that moveTarget writes false for a point.
  bool origin = true;
  double x = 0, y = 0;
  dlg.moveTarget(&origin, &x, &y);
  QVERIFY(!origin);
  QCOMPARE(x, -0.5);
  QCOMPARE(y, 2.0);
}

void TestItemDlg::removeTab_data() {
  QTest::addColumn<int>("removed");
  QTest::addColumn<QString>("remaining");
  QTest::newRow("exposure removed") << 0 << "Move";
  QTest::newRow("move removed") << 1 << "Exposure";
}

void TestItemDlg::removeTab() {
  QFETCH(int, removed);
  QFETCH(QString, remaining);
  ItemDlg dlg;
  auto *tabs = child<QTabWidget>(&dlg, "tabWidget");
  // The page is taken before removal so that its fate can be checked afterwards.
  QWidget *page = tabs->widget(removed);
  dlg.removeTab(removed);
  QCOMPARE(tabs->count(), 1);
  QCOMPARE(tabs->tabText(0), remaining);
  // Both rows give type 0, even when the only tab left is Move, which matches the current index 0.
  QCOMPARE(dlg.itemType(), 0);
  QVERIFY(dlg.isAncestorOf(page));  // kept, destroyed with the dialog
}

void TestItemDlg::numberFormatting_data() {
  QTest::addColumn<double>("ms");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<double>("readBack");
  QTest::newRow("integer") << 100.0 << "100" << 100.0;
  QTest::newRow("fraction") << 12.5 << "12.5" << 12.5;
  // The rows fit six significant digits. 1234567 is shown as 1.23457e+06, and because
  // exposureTime() reads the field text back, it returns 1234570 rather than the value that was
  // set.
  QTest::newRow("large") << 1234567.0 << "1.23457e+06" << 1234570.0;
  QTest::newRow("small") << 0.1234567 << "0.123457" << 0.123457;
  QTest::newRow("tiny") << 0.00001 << "1e-05" << 0.00001;
  QTest::newRow("negative") << -0.5 << "-0.5" << -0.5;
}

void TestItemDlg::numberFormatting() {
  QFETCH(double, ms);
  QFETCH(QString, shown);
  QFETCH(double, readBack);
  ItemDlg dlg;
  dlg.setExposureTime(ms);
  QCOMPARE(child<QLineEdit>(&dlg, "exposureTime_2")->text(), shown);
  QCOMPARE(dlg.exposureTime(), readBack);
  // The move fields use the same formatting as the exposure field.
  dlg.setMoveTarget(false, ms, ms);
  QCOMPARE(child<QLineEdit>(&dlg, "moveX")->text(), shown);
}

void TestItemDlg::notANumberReadsZero_data() {
  QTest::addColumn<QString>("text");
  // "12,5" reads as 0, not 12 or 12.5: text that does not parse as a whole counts as zero.
  QTest::newRow("decimal comma") << "12,5";
  QTest::newRow("letters") << "abc";
  QTest::newRow("empty") << "";
}

void TestItemDlg::notANumberReadsZero() {
  QFETCH(QString, text);
  ItemDlg dlg;
  child<QLineEdit>(&dlg, "exposureTime_2")->setText(text);
  child<QLineEdit>(&dlg, "moveX")->setText(text);
  child<QLineEdit>(&dlg, "moveY")->setText(text);
  QCOMPARE(dlg.exposureTime(), 0.0);
  bool origin = true;
  double x = 1, y = 1;
  dlg.moveTarget(&origin, &x, &y);
  // x and y start at 1, so reading 0 proves they were overwritten even though the text is invalid.
  QCOMPARE(x, 0.0);
  QCOMPARE(y, 0.0);
}

void TestItemDlg::openMaskFile_data() {
  QTest::addColumn<bool>("isImage");
  QTest::addColumn<QByteArray>("bytes");
  // The image row carries no bytes because openMaskFile generates its file with QImage.
  QTest::newRow("image") << true << QByteArray();
  QTest::newRow("not an image") << false << QByteArray("not a bitmap");
  // A 62-byte run-length BMP claiming 16384 x 16384: refused undecoded.
  QTest::newRow("picture past the budget")
      << false
      << QByteArray::fromHex(
             "424d3e000000000000003a0000002800000000400000004000000100080001000000"
             "04000000000000000000000001000000000000000000000000000001");
}

void TestItemDlg::openMaskFile() {
  QFETCH(bool, isImage);
  QFETCH(QByteArray, bytes);
  // dir is declared before dlg, so the dialog is destroyed before the temporary directory and its
  // file are removed.
  QTemporaryDir dir;
  const QString path = dir.filePath("mask.bmp");
  if (isImage) {
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(Qt::white);
    // QImage::save picks the BMP format from the .bmp suffix.
    QVERIFY(img.save(path));
  } else {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The other rows write raw bytes under the same .bmp name, so only the content can make the
    // load fail.
    f.write(bytes);
  }

  ItemDlg dlg;
  QString caption, filter;
  onNextModal<ItemDlg>([&](ItemDlg *d) {
    // This callback is queued before the click on openMaskBtn_2, because the file dialog is
    // expected to open inside that click.
    onNextModal<QFileDialog>(
        [&](QFileDialog *fd) {
          caption = fd->windowTitle();
          filter = fd->nameFilters().join(";;");
          chooseFile(fd, path);
        },
        d);
    child<QPushButton>(d, "openMaskBtn_2")->click();
    child<QPushButton>(d, "okBtn")->click();
  });
  QCOMPARE(dlg.exec(), int(QDialog::Accepted));
  QCOMPARE(caption, QString("Open File"));
  QCOMPARE(filter, QString("Images (*.bmp)"));
  // Paths are compared in canonical form, so different spellings of the same temporary file still
  // match.
  QCOMPARE(QFileInfo(dlg.maskName()).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
  const QPixmap preview = child<QLabel>(&dlg, "maskLabel")->pixmap(Qt::ReturnByValue);
  // A successful load replaces the black preview of a fresh dialog with the white image shown at
  // 256 x 192. A failed load leaves no pixmap at all.
  if (isImage) {
    QVERIFY(preview.size() == QSize(256, 192));
    QVERIFY(
        allPixels(preview.toImage().convertToFormat(QImage::Format_RGB32), qRgb(255, 255, 255)));
  } else {
    QVERIFY(preview.isNull());
  }
}

void TestItemDlg::openMaskCancelled() {
  ItemDlg dlg;
  dlg.setMaskName(":/Trelvane/allblack.bmp");
  onNextModal<ItemDlg>([&](ItemDlg *d) {
    // Rejecting the file dialog must leave the mask name and preview that were set before exec()
    // unchanged.
    onNextModal<QFileDialog>([](QFileDialog *fd) { fd->reject(); }, d);
    child<QPushButton>(d, "openMaskBtn_2")->click();
    child<QPushButton>(d, "okBtn")->click();
  });
  QCOMPARE(dlg.exec(), int(QDialog::Accepted));
  QCOMPARE(dlg.maskName(), QString(":/Trelvane/allblack.bmp"));
  const QPixmap preview = child<QLabel>(&dlg, "maskLabel")->pixmap(Qt::ReturnByValue);
  QVERIFY(!preview.isNull());
}

QTEST_MAIN(TestItemDlg)
#include "test_itemdlg.moc"
