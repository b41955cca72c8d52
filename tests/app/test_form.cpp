// The main window's form as the designer file builds it, and the arithmetic
// of the Mode 2 time fields.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QtTest>
#include <climits>

#include "mode2_fields.h"
#include "offscreen_screens.h"
#include "ui_trelvane.h"

// Checks the main window's form as built into a bare QDialog, and the integer helpers in mode2
// that the Mode 2 time fields use. init() builds a new dialog and form before every test function
// and cleanup() deletes it, so state changed by clicks, show() or resize() in one test never
// carries into the next. The widget tests compare object names, texts, sizes and flags exactly, so
// any change to the designer form has to be repeated here. The arithmetic tests are data-driven,
// and an empty optional stands for rejected input. Registering std::optional<int> as a metatype is
// what lets QTest columns and QFETCH hold that type.
Q_DECLARE_METATYPE(std::optional<int>)

class TestForm : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { keepScreensReachable(); }
  void init();
  void cleanup();

  void window();
  void modeOnePage();
  void portLists();
  void lineEditDefaults_data();
  void lineEditDefaults();
  void previews();
  void stepAndContinuousExclude();
  void childrenKeepGeometryOnResize();

  void parseInt_data();
  void parseInt();
  void cycleTime_data();
  void cycleTime();
  void partnerAndHalf();
  void sequenceCount_data();
  void sequenceCount();

 private:
  // Owned by the test object from init() to cleanup(), and null outside that span.
  QDialog *dlg = nullptr;
  Ui_TrelvaneClass ui;
};

void TestForm::init() {
  // The dialog has no parent, so nothing else deletes it and cleanup() must.
  dlg = new QDialog;
  ui.setupUi(dlg);
}

void TestForm::cleanup() {
  delete dlg;
  // Reset so a test that runs without init() finds null rather than a deleted dialog.
  dlg = nullptr;
}

void TestForm::window() {
  QCOMPARE(dlg->objectName(), QString("TrelvaneClass"));
  QCOMPARE(dlg->windowTitle(), QString("Trelvane"));
  // The size policy is Fixed on both axes and there is no layout (checked below), so children sit
  // at absolute coordinates. childrenKeepGeometryOnResize relies on this.
  QCOMPARE(dlg->size(), QSize(571, 623));
  QCOMPARE(dlg->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  QCOMPARE(dlg->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
  QVERIFY(!dlg->layout());
  // Index 1 means the form opens on the Mode 2 page, not on the first tab.
  QCOMPARE(ui.tabWidget->currentIndex(), 1);
  QCOMPARE(ui.tabWidget->tabText(0), QString("Mode 1"));
  QCOMPARE(ui.tabWidget->tabText(1), QString("Mode 2"));
  QCOMPARE(ui.tabWidget->geometry(), QRect(10, 140, 551, 461));
  QCOMPARE(ui.runBtn->text(), QString("RUN"));
  QCOMPARE(ui.runBtn->minimumSize(), QSize(75, 75));
  QCOMPARE(ui.groupBox_4->title(), QString("Duration (ms)"));
  QCOMPARE(ui.label_13->text(), QString("Inter-seq. shift "));
  QVERIFY(!ui.durationSequenceCheck->isChecked());
  QVERIFY(!ui.maskNSFlip->isChecked() && !ui.maskWEFlip->isChecked());
}

void TestForm::modeOnePage() {
  QTableWidget *t = ui.tableWidget;
  QCOMPARE(t->columnCount(), 2);
  // The action table starts empty; only its two header items exist.
  QCOMPARE(t->rowCount(), 0);
  QCOMPARE(t->horizontalHeaderItem(0)->text(), QString("Action"));
  QCOMPARE(t->horizontalHeaderItem(1)->text(), QString("Parameters"));
  QCOMPARE(t->selectionMode(), QAbstractItemView::SingleSelection);
  QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);
  QVERIFY(t->alternatingRowColors());
  QVERIFY(t->horizontalHeader()->stretchLastSection());
  QVERIFY(ui.listAdd->isEnabled() && ui.listDel->isEnabled() && ui.listClear->isEnabled());
  // Load and Save start disabled, while Add, Del and Clear are usable from the start.
  QVERIFY(!ui.listLoad->isEnabled());
  QVERIFY(!ui.listSave->isEnabled());
}

void TestForm::portLists() {
  const QStringList expected{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"};
  // Both port combos must list the same eight entries in this order, and each must start on COM1.
  for (QComboBox *combo : {ui.uvPortCombo, ui.stagePortCombo}) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    QCOMPARE(items, expected);
    QCOMPARE(combo->currentText(), QString("COM1"));
  }
}

void TestForm::lineEditDefaults_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<bool>("readOnly");
  QTest::newRow("repeatNum") << "repeatNum"
                             << "1" << true << false;
  QTest::newRow("maskName1") << "maskName1"
                             << "" << true << true;
  QTest::newRow("maskName2") << "maskName2"
                             << "" << true << true;
  QTest::newRow("totalTime") << "totalTime"
                             << "100" << true << false;
  QTest::newRow("cycle") << "cycle"
                         << "1" << true << false;
  QTest::newRow("cycleTime") << "cycleTime"
                             << "100" << true << true;
  QTest::newRow("shiftX") << "shiftX"
                          << "100" << true << false;
  QTest::newRow("shiftY") << "shiftY"
                          << "100" << true << false;
  QTest::newRow("durationMask1") << "durationMask1"
                                 << "50" << true << false;
  QTest::newRow("durationMask2") << "durationMask2"
                                 << "50" << true << false;
  // The duration-sequence and inter-sequence fields start disabled, while durationSequenceCheck
  // starts unchecked in window().
  QTest::newRow("durationSequenceMask1") << "durationSequenceMask1"
                                         << "50" << false << false;
  QTest::newRow("durationSequenceMask2") << "durationSequenceMask2"
                                         << "50" << false << false;
  QTest::newRow("durationSequenceStep") << "durationSequenceStep"
                                        << "50" << false << false;
  // nDurationSequence is both disabled and read-only, whereas cycleTime is read-only but enabled.
  QTest::newRow("nDurationSequence") << "nDurationSequence"
                                     << "1" << false << true;
  QTest::newRow("interSequenceShiftX") << "interSequenceShiftX"
                                       << "100" << false << false;
  QTest::newRow("interSequenceShiftY") << "interSequenceShiftY"
                                       << "100" << false << false;
  QTest::newRow("uvIntensity") << "uvIntensity"
                               << "" << true << true;
  QTest::newRow("stageStep") << "stageStep"
                             << "100" << true << false;
}

void TestForm::lineEditDefaults() {
  QFETCH(QString, name);
  QFETCH(QString, text);
  QFETCH(bool, enabled);
  QFETCH(bool, readOnly);
  auto *edit = dlg->findChild<QLineEdit *>(name);
  QVERIFY(edit);
  QCOMPARE(edit->text(), text);
  QCOMPARE(edit->isEnabled(), enabled);
  QCOMPARE(edit->isReadOnly(), readOnly);
  // No field has a validator, so any typed text reaches mode2::parseInt. That is why parseInt_data
  // covers fractions, letters and empty text.
  QVERIFY(!edit->validator());
}

void TestForm::previews() {
  for (QLabel *label : {ui.maskLabel1, ui.maskLabel2}) {
    // The minimum equals the maximum, which pins both previews at exactly 256 x 192.
    QCOMPARE(label->minimumSize(), QSize(256, 192));
    QCOMPARE(label->maximumSize(), QSize(256, 192));
    QCOMPARE(label->alignment(), Qt::AlignCenter);
  }
  QCOMPARE(ui.maskLabel1->text(), QString("Select Mask 1"));
  QCOMPARE(ui.maskLabel2->text(), QString("Select Mask 2"));
}

void TestForm::stepAndContinuousExclude() {
  QVERIFY(ui.stageStepLabel->isChecked());
  QVERIFY(!ui.stageContinuous->isChecked());
  // The group is parented to the dialog, so it is deleted along with it in cleanup().
  QCOMPARE(ui.buttonGroup->parent(), dlg);
  QCOMPARE(ui.buttonGroup->buttons().size(), 2);
  // click() takes the same path as a user press, so the group's exclusivity is what unchecks the
  // other button.
  ui.stageContinuous->click();
  QVERIFY(!ui.stageStepLabel->isChecked());
  ui.stageStepLabel->click();
  QVERIFY(!ui.stageContinuous->isChecked());
}

void TestForm::childrenKeepGeometryOnResize() {
  // show() is needed so that the resize applies to a visible window and processEvents() can
  // deliver the resulting events.
  dlg->show();
  const QRect tabs = ui.tabWidget->geometry();
  const QRect top = ui.horizontalLayoutWidget_5->geometry();
  dlg->resize(900, 900);
  QCoreApplication::processEvents();
  QCOMPARE(ui.tabWidget->geometry(), tabs);
  QCOMPARE(ui.horizontalLayoutWidget_5->geometry(), top);
  // The top strip keeps its designer rectangle: a 10 px margin and the same 551 px width as the
  // tab widget.
  QCOMPARE(top, QRect(10, 10, 551, 123));
}

void TestForm::parseInt_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<std::optional<int>>("parsed");
  QTest::addColumn<int>("read");
  QTest::newRow("plain") << "42" << std::optional<int>(42) << 42;
  QTest::newRow("blanks and sign") << " +7 " << std::optional<int>(7) << 7;
  QTest::newRow("negative") << "-100" << std::optional<int>(-100) << -100;
  QTest::newRow("fraction") << "1.5" << std::optional<int>() << 0;
  QTest::newRow("letters") << "abc" << std::optional<int>() << 0;
  QTest::newRow("empty") << "" << std::optional<int>() << 0;
  // 2147483648 is INT_MAX + 1. It is rejected rather than wrapped, and readInt gives 0, as it does
  // in every row whose parsed value is empty.
  QTest::newRow("too large") << "2147483648" << std::optional<int>() << 0;
  QTest::newRow("int max") << "2147483647" << std::optional<int>(INT_MAX) << INT_MAX;
}

void TestForm::parseInt() {
  QFETCH(QString, text);
  QFETCH(std::optional<int>, parsed);
  QFETCH(int, read);
  // Every row ties readInt to parseInt: readInt gives the parsed value when there is one, and 0
  // otherwise.
  QCOMPARE(mode2::parseInt(text), parsed);
  QCOMPARE(mode2::readInt(text), read);
}

void TestForm::cycleTime_data() {
  QTest::addColumn<int>("total");
  QTest::addColumn<int>("cycles");
  QTest::addColumn<std::optional<int>>("cycleTime");
  QTest::newRow("even") << 1000 << 4 << std::optional<int>(250);
  // Integer division truncates. 100 / 3 gives 33, and -7 / 2 gives -3 rather than -4.
  QTest::newRow("truncated") << 100 << 3 << std::optional<int>(33);
  QTest::newRow("negative total truncates towards zero") << -7 << 2 << std::optional<int>(-3);
  // Zero or negative cycle counts give no value instead of a division.
  QTest::newRow("zero cycles") << 100 << 0 << std::optional<int>();
  QTest::newRow("negative cycles") << 100 << -2 << std::optional<int>();
}

void TestForm::cycleTime() {
  QFETCH(int, total);
  QFETCH(int, cycles);
  QFETCH(std::optional<int>, cycleTime);
  QCOMPARE(mode2::cycleTime(total, cycles), cycleTime);
}

void TestForm::partnerAndHalf() {
  QCOMPARE(mode2::halfCycle(250), 125);
  QCOMPARE(mode2::halfCycle(33), 16);  // the halves add up to one less
  // -5 halves to -2, which truncates toward zero in the same way as cycleTime.
  QCOMPARE(mode2::halfCycle(-5), -2);
  QCOMPARE(mode2::partnerTime(100, 30), 70);
  // partnerTime is the total minus the given time, with no clamping: 100 - 150 = -50.
  QCOMPARE(mode2::partnerTime(100, 150), -50);
  // The expected INT_MAX means an out-of-range subtraction is allowed to wrap rather than being
  // rejected.
  QCOMPARE(mode2::partnerTime(INT_MIN, 1), INT_MAX);  // wraps
  // Negative results keep their minus sign when written back into a field.
  QCOMPARE(mode2::fieldText(-50), QString("-50"));
}

void TestForm::sequenceCount_data() {
  QTest::addColumn<int>("from");
  QTest::addColumn<int>("to");
  QTest::addColumn<int>("step");
  QTest::addColumn<std::optional<int>>("count");
  // Every row fits |from - to| / step + 1 in int arithmetic, in either direction. For example, 50
  // to 0 by 25 is 50 / 25 + 1 = 3, and 30 to 50 by 50 is 20 / 50 + 1 = 1.
  QTest::newRow("equal") << 50 << 50 << 50 << std::optional<int>(1);
  QTest::newRow("down") << 50 << 0 << 25 << std::optional<int>(3);
  QTest::newRow("up") << 20 << 80 << 20 << std::optional<int>(4);
  QTest::newRow("truncated") << 30 << 50 << 50 << std::optional<int>(1);
  // A step of zero or less yields no count.
  QTest::newRow("zero step") << 50 << 0 << 0 << std::optional<int>();
  QTest::newRow("negative step") << 50 << 0 << -5 << std::optional<int>();
  // INT_MAX and INT_MIN differ by 1 once the subtraction wraps, so the count is 1 / 1 + 1 = 2.
  QTest::newRow("difference wraps") << INT_MAX << INT_MIN << 1 << std::optional<int>(2);
  // INT_MAX / 1 is INT_MAX, and the final + 1 wraps it to INT_MIN.
  QTest::newRow("count wraps") << INT_MAX << 0 << 1 << std::optional<int>(INT_MIN);
}

void TestForm::sequenceCount() {
  QFETCH(int, from);
  QFETCH(int, to);
  QFETCH(int, step);
  QFETCH(std::optional<int>, count);
  QCOMPARE(mode2::sequenceCount(from, to, step), count);
}

QTEST_MAIN(TestForm)
#include "test_form.moc"
