// The main window against stand-in DMD and lamp objects that record every
// call, and the simulated stage library: construction, lamp and stage
// controls, mask dialogs, the Mode 2 field chains, the run and STOP, and the
// Mode 1 list.

#include <QBackingStore>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMap>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleHints>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <memory>
#include <thread>

#include "dmd.h"
#include "itemdlg.h"
#include "lc8control.h"
#include "modal.h"
#include "offscreen_screens.h"
#include "stream_capture.h"
#include "trelvane.h"
#include "window_fixture.h"
#include "window_instruments.h"

namespace {

QStringList stepsOf(const QString &text) {
  return text.isEmpty() ? QStringList() : text.split(';');
}

}  // namespace

class TestWindow : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void construction();
  void lampReplies();
  void intensityButtons();
  void portButtons();
  void jog_data();
  void jog();
  void maskDialogs();
  void fieldChains_data();
  void fieldChains();
  void sequenceFieldsFollowTheCheckBox();

  void mode2Run_data();
  void mode2Run();
  void flipsReachTheDmd();
  void checkRefuses_data();
  void checkRefuses();
  void stopBeforeShutter();
  void stopWhileExposing();
  void stopDuringTheReturnMove();
  void clicksAroundTheEnd_data();
  void clicksAroundTheEnd();
  void runShownBeforeTheEndReturns();
  void failedAdvanceEndsTheRun_data();
  void failedAdvanceEndsTheRun();
  void lateAndRepeatedEvents();
  void clearedFromTimerThread();
  void mode1_data();
  void mode1();

  void listAdd();
  void listEditExposure();
  void listEditMove();
  void listDelAndClear();
  void listRoundsThroughTheDialog();
  void escapeEndsTheProgram();

 private:
  template <class T>
  T *w(const char *name) {
    return widget<T>(m_win.get(), name);
  }
  QStringList events() const { return FakeLog::events(); }
  void chooseMasks();
  void runAndConfirm();
  void clearDisplay(int times = 1);
  void addRow(std::function<void(ItemDlg *)> fill);
  void doubleClick(int row, int column);

  std::unique_ptr<StageLog> m_stage;
  std::unique_ptr<Trelvane> m_win;
  QTemporaryDir m_dir;
  QString m_mask1, m_mask2;
};

void TestWindow::initTestCase() {
  keepScreensReachable();
  QVERIFY(m_dir.isValid());
  m_mask1 = m_dir.filePath("m1.bmp");
  m_mask2 = m_dir.filePath("m2.bmp");
  QImage img(16, 12, QImage::Format_RGB32);
  img.fill(Qt::white);
  QVERIFY(img.save(m_mask1));
  QVERIFY(img.save(m_mask2));
}

void TestWindow::init() {
  FakeLog::events().clear();
  FakeLog::where() = nullptr;
  // The tests press RUN right after a run has ended; a double-click interval
  // would take such a press for the second click of a double click on STOP.
  // The tests of that rule set their own.
  QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
  m_win = std::make_unique<Trelvane>(nullptr, Qt::WindowFlags());
  m_stage = std::make_unique<StageLog>();
  // Every later record shows where the stage stood.
  FakeLog::where() = [this] { return " @" + m_stage->where(); };
  m_win->show();
}

void TestWindow::cleanup() {
  QCOMPARE(cancelPendingModals(), 0);
  FakeLog::where() = nullptr;
  m_win.reset();
  m_stage.reset();
}

void TestWindow::chooseMasks() {
  chooseMaskFiles(m_win.get(), m_mask1, m_mask2);
}

// RUN, then the lamp confirms the open shutter.
void TestWindow::runAndConfirm() {
  w<QPushButton>("runBtn")->click();
  emit LC8Control::last()->signalShutterOpen();
}

// The display timer of the shown mask ran out.
void TestWindow::clearDisplay(int times) {
  for (int i = 0; i < times; ++i) emit DMD::last()->signalDMDCleared();
}

void TestWindow::construction() {
  QCOMPARE(events(), QStringList{"openPort COM3"});
  QCOMPARE(w<QComboBox>("uvPortCombo")->currentText(), QString("COM3"));
  QCOMPARE(w<QComboBox>("stagePortCombo")->currentText(), QString("COM1"));
  QVERIFY(w<QLineEdit>("uvIntensity")->text().isEmpty());  // no lamp reply yet
  // The newest stage instance was created and connected.
  const int n = m_stage->count();
  QVERIFY(n >= 2);
  QCOMPARE(QString(m_stage->call(n - 2).name), QString("LSX_CreateLSID"));
  QCOMPARE(QString(m_stage->call(n - 1).name), QString("LSX_ConnectSimple"));
  QCOMPARE(m_stage->call(n - 1).result, TANGO_SIM_OK);
}

void TestWindow::lampReplies() {
  emit LC8Control::last()->signalConnected();
  QCOMPARE(events().last(), QString("INTQ @%1").arg(m_stage->where()));
  emit LC8Control::last()->signalIntensity(42);
  QCOMPARE(w<QLineEdit>("uvIntensity")->text(), QString("42"));
}

void TestWindow::intensityButtons() {
  FakeLog::where() = nullptr;
  FakeLog::events().clear();
  QTest::mousePress(w<QPushButton>("uvIntensityUp"), Qt::LeftButton);
  QTest::mouseRelease(w<QPushButton>("uvIntensityUp"), Qt::LeftButton);
  QTest::mousePress(w<QPushButton>("uvIntensityDown"), Qt::LeftButton);
  QTest::mouseRelease(w<QPushButton>("uvIntensityDown"), Qt::LeftButton);
  QCOMPARE(events(), (QStringList{"INT1", "INT0", "INT2", "INT0"}));
}

void TestWindow::portButtons() {
  FakeLog::where() = nullptr;
  FakeLog::events().clear();
  w<QPushButton>("uvPortSetBtn")->click();  // same port: closed and opened again
  w<QComboBox>("uvPortCombo")->setCurrentText("COM5");
  w<QPushButton>("uvPortSetBtn")->click();
  QCOMPARE(events(), (QStringList{"closePort", "openPort COM3", "closePort", "openPort COM5"}));

  const int before = m_stage->count();
  w<QComboBox>("stagePortCombo")->setCurrentText("COM2");
  w<QPushButton>("stagePortSetBtn")->click();
  w<QPushButton>("stagePortSetBtn")->click();  // disconnects first, connected or not
  QStringList names;
  for (int i = before; i < m_stage->count(); ++i) names << m_stage->call(i).name;
  QCOMPARE(names, (QStringList{"LSX_Disconnect", "LSX_ConnectSimple", "LSX_Disconnect",
                               "LSX_ConnectSimple"}));
}

void TestWindow::jog_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("step");
  QTest::addColumn<bool>("continuous");
  QTest::addColumn<QString>("moved");  // nm, or empty for no call
  QTest::newRow("up") << "stageUp"
                      << "250" << false << "0,-250";
  QTest::newRow("down") << "stageDown"
                        << "250" << false << "0,250";
  QTest::newRow("left") << "stageLeft"
                        << "250" << false << "-250,0";
  QTest::newRow("right") << "stageRight"
                         << "250" << false << "250,0";
  QTest::newRow("fractional nm") << "stageRight"
                                 << "0.5" << false << "0.5";
  QTest::newRow("not a number moves by 0") << "stageUp"
                                           << "abc" << false << "0,0";
  QTest::newRow("continuous does not jog") << "stageUp"
                                           << "250" << true << "";
}

void TestWindow::jog() {
  QFETCH(QString, button);
  QFETCH(QString, step);
  QFETCH(bool, continuous);
  QFETCH(QString, moved);
  w<QLineEdit>("stageStep")->setText(step);
  if (continuous) w<QRadioButton>("stageContinuous")->click();
  const int before = m_stage->count();
  const TangoSimCall last = m_stage->call(before - 1);
  // Pressing acts; releasing adds nothing.
  QTest::mousePress(w<QPushButton>(button.toLatin1()), Qt::LeftButton);
  QTest::mouseRelease(w<QPushButton>(button.toLatin1()), Qt::LeftButton);
  if (moved.isEmpty()) {
    QCOMPARE(m_stage->count(), before);
    return;
  }
  QCOMPARE(m_stage->count(), before + 1);
  const TangoSimCall c = m_stage->call(before);
  QCOMPARE(QString(c.name), QString("LSX_MoveRel"));
  if (moved == "0.5") {
    QCOMPARE(c.x - last.x, 0.5 / 1e6);  // the step is a double, not rounded to nm
    return;
  }
  const QStringList d = moved.split(',');
  QCOMPARE(std::llround((c.x - last.x) * 1e6), d[0].toLongLong());
  QCOMPARE(std::llround((c.y - last.y) * 1e6), d[1].toLongLong());
}

void TestWindow::maskDialogs() {
  // Cancelled: nothing changes; the first dialog starts in the working folder.
  QString startDir;
  onNextModal<QFileDialog>([&](QFileDialog *fd) {
    startDir = fd->directory().absolutePath();
    QCOMPARE(fd->windowTitle(), QString("Open File"));
    QCOMPARE(fd->nameFilters(), QStringList{"Images (*.bmp)"});
    fd->reject();
  });
  w<QPushButton>("maskBtn1")->click();
  QCOMPARE(startDir, QDir::current().absolutePath());
  QCOMPARE(w<QLabel>("maskLabel1")->text(), QString("Select Mask 1"));
  QVERIFY(w<QLineEdit>("maskName1")->text().isEmpty());

  // Mask 1 chosen: preview, name; the mask 2 dialog then starts at that file.
  onNextModal<QFileDialog>([&](QFileDialog *fd) { chooseFile(fd, m_mask1); });
  w<QPushButton>("maskBtn1")->click();
  QCOMPARE(w<QLineEdit>("maskName1")->text(), m_mask1);
  const QPixmap preview = w<QLabel>("maskLabel1")->pixmap(Qt::ReturnByValue);
  QCOMPARE(preview.size(), QSize(256, 192));
  QStringList selected;
  onNextModal<QFileDialog>([&](QFileDialog *fd) {
    startDir = fd->directory().absolutePath();
    selected = fd->selectedFiles();
    fd->reject();
  });
  w<QPushButton>("maskBtn2")->click();
  QCOMPARE(startDir, QFileInfo(m_mask1).absolutePath());
  QCOMPARE(selected, QStringList{m_mask1});
  QVERIFY(w<QLineEdit>("maskName2")->text().isEmpty());
}

void TestWindow::fieldChains_data() {
  // Edits in order ("field=text;..."), then the expected texts.
  QTest::addColumn<QString>("edits");
  QTest::addColumn<QString>("expected");
  const QString defaults =
      "cycleTime=100;durationMask1=50;durationMask2=50;durationSequenceMask1=50;"
      "durationSequenceMask2=50;nDurationSequence=1";
  QTest::newRow("total 1000 over 4 cycles")
      << "cycle=4;totalTime=1000"
      << "cycleTime=250;durationMask1=125;durationMask2=125;durationSequenceMask1=125;"
         "durationSequenceMask2=125;nDurationSequence=1";
  QTest::newRow("3 cycles truncate")
      << "cycle=3"
      << "cycleTime=33;durationMask1=16;durationMask2=16;durationSequenceMask1=16;"
         "durationSequenceMask2=16";
  QTest::newRow("cycle emptied") << "cycle=" << defaults;
  QTest::newRow("cycle 0") << "cycle=0" << defaults;
  QTest::newRow("cycle -2") << "cycle=-2" << defaults;
  QTest::newRow("total while cycle is 0") << "cycle=0;totalTime=500" << defaults;
  QTest::newRow("total while cycle is text") << "cycle=x;totalTime=500" << defaults;
  QTest::newRow("same cycle time keeps mask times")
      << "cycle=2;durationMask1=20;totalTime=101"
      << "cycleTime=50;durationMask1=20;durationMask2=30;durationSequenceMask1=25";
  QTest::newRow("mask 1 from") << "durationSequenceStep=10;durationMask1=30"
                               << "durationMask2=70;nDurationSequence=3";
  QTest::newRow("mask 1 above the cycle") << "durationMask1=150"
                                          << "durationMask2=-50";
  QTest::newRow("mask 2 from leaves the To row")
      << "durationSequenceStep=10;durationMask2=70"
      << "durationMask1=30;durationSequenceMask2=50;nDurationSequence=3";
  QTest::newRow("mask 1 to") << "durationSequenceMask1=0;durationSequenceStep=25"
                             << "durationSequenceMask2=100;nDurationSequence=3";
  QTest::newRow("mask 2 to") << "durationSequenceStep=5;durationSequenceMask2=80"
                             << "durationSequenceMask1=20;nDurationSequence=7";
  QTest::newRow("step emptied keeps the count")
      << "durationSequenceMask1=0;durationSequenceStep=25;durationSequenceStep="
      << "nDurationSequence=3";
  QTest::newRow("step 0 keeps the count")
      << "durationSequenceMask1=0;durationSequenceStep=25;durationSequenceStep=0"
      << "nDurationSequence=3";
}

void TestWindow::fieldChains() {
  QFETCH(QString, edits);
  QFETCH(QString, expected);
  w<QCheckBox>("durationSequenceCheck")->setChecked(true);
  for (const QString &e : stepsOf(edits)) {
    const QStringList kv = e.split('=');
    edit(w<QLineEdit>(kv[0].toLatin1()), kv[1]);
  }
  for (const QString &e : stepsOf(expected)) {
    const QStringList kv = e.split('=');
    QCOMPARE(kv[0] + "=" + w<QLineEdit>(kv[0].toLatin1())->text(), e);
  }
}

void TestWindow::sequenceFieldsFollowTheCheckBox() {
  const char *fields[] = {"durationSequenceMask1", "durationSequenceMask2", "durationSequenceStep",
                          "nDurationSequence",     "interSequenceShiftX",   "interSequenceShiftY"};
  auto *check = w<QCheckBox>("durationSequenceCheck");
  check->click();
  for (const char *f : fields) QVERIFY(w<QLineEdit>(f)->isEnabled());
  edit(w<QLineEdit>("durationSequenceStep"), "7");
  check->click();
  for (const char *f : fields) QVERIFY(!w<QLineEdit>(f)->isEnabled());
  QCOMPARE(w<QLineEdit>("durationSequenceStep")->text(), QString("7"));
  QVERIFY(w<QLineEdit>("nDurationSequence")->isReadOnly());
}

void TestWindow::mode2Run_data() {
  // Field texts ("field=text;..."), the sequence check, how many display ends
  // the test delivers, and the whole record of the run from the shutter
  // confirmation on (each entry with where the stage stood).
  QTest::addColumn<QString>("fields");
  QTest::addColumn<bool>("sequences");
  QTest::addColumn<int>("clears");
  QTest::addColumn<QString>("record");
  const QString start = "loadMasks M1,M2 ns=false we=false @0,0;prepareSequence @0,0;";
  QTest::newRow("1 cycle") << "cycle=1;durationMask1=30;durationMask2=70;shiftX=100;shiftY=40"
                           << false << 2
                           << start +
                                  "show 30 @0,0;show 70 @-100,-40;S0 @-100,-40;stopSequence @0,0";
  QTest::newRow("3 cycles")
      << "cycle=3;durationMask1=50;durationMask2=50;shiftX=100;shiftY=100" << false << 6
      << start +
             "show 50 @0,0;show 50 @-100,-100;show 50 @0,0;show 50 @-100,-100;"
             "show 50 @0,0;show 50 @-100,-100;S0 @-100,-100;stopSequence @0,0";
  QTest::newRow("negative shift") << "cycle=1;durationMask1=5;durationMask2=5;shiftX=-100;shiftY=0"
                                  << false << 2
                                  << start +
                                         "show 5 @0,0;show 5 @100,0;S0 @100,0;stopSequence @0,0";
  QTest::newRow("sequences 20 to 80 in 4")
      << "cycle=1;durationMask1=20;durationMask2=80;durationSequenceMask1=80;"
         "durationSequenceMask2=20;durationSequenceStep=20;nDurationSequence=4;"
         "shiftX=100;shiftY=0;interSequenceShiftX=0;interSequenceShiftY=1000"
      << true << 8
      << start +
             "show 20 @0,0;show 80 @-100,0;show 40 @-100,-1000;show 60 @-200,-1000;"
             "show 60 @-200,-2000;show 40 @-300,-2000;show 80 @-300,-3000;show 20 @-400,-3000;"
             "S0 @-400,-3000;stopSequence @0,0";
  QTest::newRow("sequences with 2 cycles")
      << "cycle=2;durationMask1=10;durationMask2=10;durationSequenceMask1=20;"
         "durationSequenceMask2=0;durationSequenceStep=10;nDurationSequence=2;"
         "shiftX=10;shiftY=0;interSequenceShiftX=5;interSequenceShiftY=0"
      << true << 8
      << start +
             "show 10 @0,0;show 10 @-10,0;show 10 @0,0;show 10 @-10,0;"
             "show 20 @-15,0;show 0 @-25,0;show 20 @-15,0;show 0 @-25,0;"
             "S0 @-25,0;stopSequence @0,0";
  // The step turns negative; the third sequence's mask 1 has 0 ms, arms no
  // timer and waits for STOP, so no more display ends come.
  QTest::newRow("sequences downwards")
      << "cycle=1;durationMask1=50;durationMask2=50;durationSequenceMask1=0;"
         "durationSequenceMask2=100;durationSequenceStep=25;nDurationSequence=3;"
         "shiftX=0;shiftY=0;interSequenceShiftX=0;interSequenceShiftY=0"
      << true << 4 << start + "show 50 @0,0;show 50 @0,0;show 25 @0,0;show 75 @0,0;show 0 @0,0";
  QTest::newRow("one sequence when the count is 0")
      << "cycle=1;durationMask1=10;durationMask2=10;durationSequenceMask1=30;"
         "durationSequenceStep=10;nDurationSequence=0;shiftX=0;shiftY=0"
      << true << 2 << start + "show 10 @0,0;show 10 @0,0;S0 @0,0;stopSequence @0,0";
  QTest::newRow("sequence fields ignored when off")
      << "cycle=1;durationMask1=10;durationMask2=10;durationSequenceStep=0;"
         "nDurationSequence=x;interSequenceShiftX=y;shiftX=0;shiftY=0"
      << false << 2 << start + "show 10 @0,0;show 10 @0,0;S0 @0,0;stopSequence @0,0";
}

void TestWindow::mode2Run() {
  QFETCH(QString, fields);
  QFETCH(bool, sequences);
  QFETCH(int, clears);
  QFETCH(QString, record);
  chooseMasks();
  w<QCheckBox>("durationSequenceCheck")->setChecked(sequences);
  for (const QString &e : stepsOf(fields)) {
    const QStringList kv = e.split('=');
    w<QLineEdit>(kv[0].toLatin1())->setText(kv[1]);
  }
  // The run begins where the stage happens to be.
  m_stage->clear();
  QTest::mousePress(w<QPushButton>("stageRight"), Qt::LeftButton);

  FakeLog::events().clear();
  w<QPushButton>("runBtn")->click();
  QCOMPARE(w<QPushButton>("runBtn")->text(), QString("STOP"));
  QVERIFY(!w<QTabWidget>("tabWidget")->isEnabled());
  QCOMPARE(events(), QStringList{QString("S1 0 @%1").arg(m_stage->where())});

  FakeLog::events().clear();
  emit LC8Control::last()->signalShutterOpen();
  clearDisplay(clears);
  QString got = events().join(';');
  got.replace(m_mask1, "M1").replace(m_mask2, "M2");
  QCOMPARE(got, record);

  const bool ended = record.endsWith("stopSequence @0,0");
  QCOMPARE(w<QPushButton>("runBtn")->text(), QString(ended ? "RUN" : "STOP"));
  QCOMPARE(w<QTabWidget>("tabWidget")->isEnabled(), ended);
  const QStringList calls = m_stage->since(0);
  QCOMPARE(calls.at(0), QString("LSX_MoveRel -> 100,0"));  // the jog
  QCOMPARE(calls.at(1), QString("LSX_SetPos -> 0,0"));
  if (ended) QCOMPARE(calls.last(), QString("LSX_MoveAbs -> 0,0"));
  QVERIFY(!calls.join(';').contains("Disconnect"));
}

void TestWindow::flipsReachTheDmd() {
  chooseMasks();
  w<QCheckBox>("maskNSFlip")->setChecked(true);
  runAndConfirm();
  QVERIFY(events().join(';').contains("ns=true we=false"));
  w<QPushButton>("runBtn")->click();
  w<QCheckBox>("maskNSFlip")->setChecked(false);
  w<QCheckBox>("maskWEFlip")->setChecked(true);
  runAndConfirm();
  QVERIFY(events().join(';').contains("ns=false we=true"));
}

void TestWindow::checkRefuses_data() {
  QTest::addColumn<QString>("fields");
  QTest::addColumn<bool>("sequences");
  QTest::addColumn<bool>("masks");
  QTest::newRow("no masks") << "" << false << false;
  QTest::newRow("cycle abc") << "cycle=abc" << false << true;
  QTest::newRow("cycle 0") << "cycle=0" << false << true;
  QTest::newRow("cycle -1") << "cycle=-1" << false << true;
  QTest::newRow("cycle time 0") << "cycleTime=0" << false << true;
  QTest::newRow("mask 1 time empty") << "durationMask1=" << false << true;
  QTest::newRow("mask 2 time -5") << "durationMask2=-5" << false << true;
  QTest::newRow("shift x 1.5") << "shiftX=1.5" << false << true;
  QTest::newRow("shift y text") << "shiftY=y" << false << true;
  QTest::newRow("step 0") << "durationSequenceStep=0" << true << true;
  QTest::newRow("count text") << "nDurationSequence=n" << true << true;
  QTest::newRow("to mask 1 -1") << "durationSequenceMask1=-1" << true << true;
  QTest::newRow("to mask 2 text") << "durationSequenceMask2=t" << true << true;
  QTest::newRow("inter-sequence x 0.5") << "interSequenceShiftX=0.5" << true << true;
  QTest::newRow("inter-sequence y text") << "interSequenceShiftY=y" << true << true;
}

void TestWindow::checkRefuses() {
  QFETCH(QString, fields);
  QFETCH(bool, sequences);
  QFETCH(bool, masks);
  if (masks) chooseMasks();
  w<QCheckBox>("durationSequenceCheck")->setChecked(sequences);
  for (const QString &e : stepsOf(fields)) {
    const QStringList kv = e.split('=');
    w<QLineEdit>(kv[0].toLatin1())->setText(kv[1]);
  }
  FakeLog::events().clear();
  w<QPushButton>("runBtn")->click();
  QVERIFY(events().isEmpty());
  QCOMPARE(w<QPushButton>("runBtn")->text(), QString("RUN"));
  QVERIFY(w<QTabWidget>("tabWidget")->isEnabled());
  // Nothing waits for the lamp: a confirmation now starts nothing.
  emit LC8Control::last()->signalShutterOpen();
  QVERIFY(events().isEmpty());
}

void TestWindow::stopBeforeShutter() {
  chooseMasks();
  FakeLog::where() = nullptr;
  FakeLog::events().clear();
  w<QPushButton>("runBtn")->click();
  w<QPushButton>("runBtn")->click();
  QCOMPARE(events(), (QStringList{"S1 0", "S0", "abortSequence"}));
  QCOMPARE(w<QPushButton>("runBtn")->text(), QString("RUN"));
  QVERIFY(w<QTabWidget>("tabWidget")->isEnabled());
  const int stageCalls = m_stage->count();
  emit LC8Control::last()->signalShutterOpen();  // arrives after STOP
  clearDisplay();
  QCOMPARE(events().size(), 3);
  QCOMPARE(m_stage->count(), stageCalls);
}

void TestWindow::stopWhileExposing() {
  chooseMasks();
  w<QLineEdit>("cycle")->setText("3");
  runAndConfirm();
  clearDisplay(3);  // mask 1, mask 2, mask 1 shown; mask 2 pending
  FakeLog::where() = nullptr;
  FakeLog::events().clear();
  const int stageCalls = m_stage->count();
  w<QPushButton>("runBtn")->click();
  QCOMPARE(events(), (QStringList{"S0", "abortSequence"}));
  QCOMPARE(w<QPushButton>("runBtn")->text(), QString("RUN"));
  clearDisplay();  // already queued when STOP was handled
  QCOMPARE(events().size(), 2);
  QCOMPARE(m_stage->count(), stageCalls);  // the stage stays where it is
}

// A click made while the return move at the end of a run blocks the GUI
// thread reaches the button only after the move, once the run has ended; it
// was made on "STOP" and starts nothing.
void TestWindow::stopDuringTheReturnMove() {
  chooseMasks();
  w<QLineEdit>("cycle")->setText("1");
  QPushButton *run = w<QPushButton>("runBtn");
  runAndConfirm();
  m_stage->onCall([run](const char *name) {
    if (std::strcmp(name, "LSX_MoveAbs") != 0) return;
    const QPoint at = run->rect().center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QCoreApplication::postEvent(
          run, new QMouseEvent(type, at, run->mapToGlobal(at), Qt::LeftButton,
                               type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                               Qt::NoModifier));
    }
  });
  FakeLog::where() = nullptr;
  FakeLog::events().clear();
  clearDisplay(2);  // mask 2, then the end of the run
  m_stage->onCall(nullptr);
  QTest::qWait(20);  // anything still queued is delivered
  QCOMPARE(events(), (QStringList{"show 50", "S0", "stopSequence"}));
  QCOMPARE(run->text(), QString("RUN"));
  QVERIFY(w<QTabWidget>("tabWidget")->isEnabled());
  // A click after the end is a RUN again.
  run->click();
  QCOMPARE(events().last(), QString("S1 0"));
}

// Clicks on the run button as a mouse (or the space key) makes them: press
// and release as two events, each posted at one moment of a run of one cycle.
// At "exposing" mask 1 is up; at "move" the return move at the run's end
// blocks the GUI thread; at "ending" the button reads "RUN" but the end of
// the run has not returned; at "after" the run has ended. "wait" lets the
// double-click interval pass. A click means what the button read at its
// press, and a press on "RUN" within the interval after it turned from
// "STOP" starts nothing. The interval is 0 where the press alone decides,
// a minute where the interval must hold however slow the machine is.
void TestWindow::clicksAroundTheEnd_data() {
  QTest::addColumn<int>("interval");
  QTest::addColumn<QString>("clicks");
  QTest::addColumn<QString>("record");
  QTest::addColumn<QString>("button");
  const QString ended = "show 50;S0;stopSequence";
  const QString rerun = ";S1 0;loadMasks M1,M2 ns=false we=false;prepareSequence;show 50";
  QTest::newRow("pressed in the move, released after the end")
      << 0 << "move:press;after:release" << ended << "RUN";
  QTest::newRow("space pressed in the move, released after the end")
      << 0 << "move:keypress;after:keyrelease" << ended << "RUN";
  QTest::newRow("pressed and released before the end returned")
      << 60000 << "ending:press,release" << ended << "RUN";
  QTest::newRow("double click on STOP while exposing")
      << 60000 << "exposing:press,release,press,dblclick,release"
      << "S0;abortSequence"
      << "RUN";
  QTest::newRow("double click on STOP at the end")
      << 60000 << "move:press,release;after:press,dblclick,release" << ended << "RUN";
  QTest::newRow("double click on STOP, its second click before the end returned")
      << 60000 << "move:press,release;ending:press,dblclick,release" << ended << "RUN";
  QTest::newRow("RUN clicked after the interval")
      << 30 << "after:wait,press,release" << ended + rerun << "STOP";
}

void TestWindow::clicksAroundTheEnd() {
  QFETCH(int, interval);
  QFETCH(QString, clicks);
  QFETCH(QString, record);
  QFETCH(QString, button);
  QGuiApplication::styleHints()->setMouseDoubleClickInterval(interval);
  chooseMasks();
  w<QLineEdit>("cycle")->setText("1");
  QPushButton *run = w<QPushButton>("runBtn");
  runAndConfirm();

  QMap<QString, QStringList> at;
  for (const QString &phase : clicks.split(';')) {
    const QStringList p = phase.split(':');
    at[p[0]] = p[1].split(',');
  }
  const auto post = [run, interval](const QStringList &steps) {
    const QPoint pos = run->rect().center();
    for (const QString &step : steps) {
      if (step == "wait") {
        QTest::qWait(2 * interval);
      } else if (step.startsWith("key")) {
        QCoreApplication::postEvent(
            run, new QKeyEvent(step == "keypress" ? QEvent::KeyPress : QEvent::KeyRelease,
                               Qt::Key_Space, Qt::NoModifier, " "));
      } else {
        const QEvent::Type type = step == "press"      ? QEvent::MouseButtonPress
                                  : step == "dblclick" ? QEvent::MouseButtonDblClick
                                                       : QEvent::MouseButtonRelease;
        QCoreApplication::postEvent(
            run, new QMouseEvent(type, pos, run->mapToGlobal(pos), Qt::LeftButton,
                                 type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                                 Qt::NoModifier));
      }
    }
  };
  m_stage->onCall([&](const char *name) {
    if (std::strcmp(name, "LSX_MoveAbs") == 0) post(at.value("move"));
  });
  DMD::last()->onStopSequence = [&] { post(at.value("ending")); };
  FakeLog::where() = nullptr;
  FakeLog::events().clear();
  post(at.value("exposing"));
  QTest::qWait(20);
  clearDisplay(2);  // mask 2, then the end of the run
  m_stage->onCall(nullptr);
  DMD::last()->onStopSequence = nullptr;
  QTest::qWait(20);  // what the end left queued
  post(at.value("after"));
  QTest::qWait(20);
  emit LC8Control::last()->signalShutterOpen();  // acted on only by a new run

  QString got = events().join(';');
  got.replace(m_mask1, "M1").replace(m_mask2, "M2");
  QCOMPARE(got, record);
  QCOMPARE(run->text(), button);
  QCOMPARE(w<QTabWidget>("tabWidget")->isEnabled(), button == "RUN");
}

// The end of a run goes on (it stops the display) after the button turned
// to "RUN": the window shows "RUN" by then, not "STOP" until the slot
// returns.
void TestWindow::runShownBeforeTheEndReturns() {
  chooseMasks();
  w<QLineEdit>("cycle")->setText("1");
  QPushButton *run = w<QPushButton>("runBtn");
  runAndConfirm();
  QTest::qWait(20);  // "STOP" painted
  const auto shown = [&] {
    const QPaintDevice *device = m_win->backingStore()->paintDevice();
    if (device->devType() != QInternal::Image) return QImage();
    const QImage &window = *static_cast<const QImage *>(device);
    const qreal dpr = window.devicePixelRatio();
    const QRect r(run->mapTo(m_win.get(), QPoint(0, 0)) * dpr, run->size() * dpr);
    return window.copy(r).convertToFormat(QImage::Format_RGB32);
  };
  const QImage stop = shown();
  QVERIFY(!stop.isNull());
  QImage atStop;
  DMD::last()->onStopSequence = [&] { atStop = shown(); };
  clearDisplay(2);
  DMD::last()->onStopSequence = nullptr;
  QCOMPARE(run->text(), QString("RUN"));
  QVERIFY(atStop != stop);
  QTest::qWait(20);  // painted by the event loop too
  QCOMPARE(atStop, shown());
}

// An advance that fails after a good download ends the run as STOP does:
// a mask's (the first, or one after a move) or the display timer's, to the
// black frame. No stage call follows it.
void TestWindow::failedAdvanceEndsTheRun_data() {
  QTest::addColumn<QString>("failing");
  QTest::addColumn<QString>("record");
  QTest::newRow("mask 1") << "mask 1"
                          << "loadMasks M1,M2 ns=false we=false;prepareSequence;show 50;S0;"
                             "abortSequence";
  QTest::newRow("mask 2") << "mask 2"
                          << "show 50;S0;abortSequence";
  QTest::newRow("black frame") << "black frame"
                               << "S0;abortSequence";
}

void TestWindow::failedAdvanceEndsTheRun() {
  QFETCH(QString, failing);
  QFETCH(QString, record);
  chooseMasks();
  w<QLineEdit>("cycle")->setText("3");
  FakeLog::where() = nullptr;
  w<QPushButton>("runBtn")->click();
  DMD *dmd = DMD::last();
  dmd->failNextShow = failing == "mask 1";
  if (failing != "mask 1") {
    emit LC8Control::last()->signalShutterOpen();
    dmd->failNextShow = failing == "mask 2";
    dmd->failed = failing == "black frame";
  }
  FakeLog::events().clear();
  const int stageCalls = m_stage->count();
  StderrCapture err;
  if (failing == "mask 1")
    emit LC8Control::last()->signalShutterOpen();
  else
    clearDisplay();
  QCOMPARE(err.finish(),
           QString("Trelvane: the DMD failed to advance its display; the run was stopped.\n"));
  QString got = events().join(';');
  got.replace(m_mask1, "M1").replace(m_mask2, "M2");
  QCOMPARE(got, record);
  QCOMPARE(w<QPushButton>("runBtn")->text(), QString("RUN"));
  QVERIFY(w<QTabWidget>("tabWidget")->isEnabled());
  const QStringList moves = m_stage->since(stageCalls);
  QCOMPARE(moves.join(';'), QString(failing == "mask 1"   ? "LSX_SetPos -> 0,0"
                                    : failing == "mask 2" ? "LSX_MoveRel -> -100,-100"
                                                          : ""));
  clearDisplay();  // a report already queued finds the run idle
  QCOMPARE(events().join(';').count("show"), int(record.count("show")));
}

void TestWindow::lateAndRepeatedEvents() {
  chooseMasks();
  clearDisplay();  // idle
  QVERIFY(events().isEmpty() || !events().join(';').contains("show"));
  runAndConfirm();
  const int n = events().size();
  emit LC8Control::last()->signalShutterOpen();  // a second confirmation
  QCOMPARE(events().size(), n);
}

void TestWindow::clearedFromTimerThread() {
  chooseMasks();
  w<QLineEdit>("cycle")->setText("1");
  runAndConfirm();
  // Emitted on another thread, as the display timer does: queued to the GUI
  // thread, where the slot moves the stage and shows mask 2.
  std::thread timer([] { emit DMD::last()->signalDMDCleared(); });
  timer.join();
  QVERIFY(!events().join(';').contains("show 50 @-100,-100"));
  TRY_VERIFY(events().join(';').contains("show 50 @-100,-100"));
}

void TestWindow::mode1_data() {
  QTest::addColumn<int>("rows");
  QTest::addColumn<QString>("repeat");
  QTest::addColumn<bool>("starts");
  QTest::newRow("empty list") << 0 << "1" << false;
  QTest::newRow("repeat 0") << 1 << "0" << false;
  QTest::newRow("repeat text") << 1 << "x" << false;
  QTest::newRow("one row, repeat 1") << 1 << "1" << true;
  QTest::newRow("blanks around the count") << 2 << " 3 " << true;
}

void TestWindow::mode1() {
  QFETCH(int, rows);
  QFETCH(QString, repeat);
  QFETCH(bool, starts);
  chooseMasks();  // not used by Mode 1
  w<QTabWidget>("tabWidget")->setCurrentIndex(0);
  w<QTableWidget>("tableWidget")->setRowCount(rows);
  w<QLineEdit>("repeatNum")->setText(repeat);
  FakeLog::where() = nullptr;
  FakeLog::events().clear();
  const int stageCalls = m_stage->count();
  runAndConfirm();
  clearDisplay();  // ignored in Mode 1
  if (!starts) {
    QVERIFY(events().isEmpty());
    return;
  }
  QCOMPARE(events(), QStringList{"S1 0"});  // shutter held open; no DMD, no stage
  QCOMPARE(m_stage->count(), stageCalls);
  QCOMPARE(w<QPushButton>("runBtn")->text(), QString("STOP"));
  w<QPushButton>("runBtn")->click();
  QCOMPARE(events(), (QStringList{"S1 0", "S0", "abortSequence"}));
}

void TestWindow::addRow(std::function<void(ItemDlg *)> fill) {
  onNextModal<ItemDlg>([fill](ItemDlg *d) {
    fill(d);
    widget<QPushButton>(d, "okBtn")->click();
  });
  w<QPushButton>("listAdd")->click();
}

void TestWindow::doubleClick(int row, int column) {
  auto *t = w<QTableWidget>("tableWidget");
  const QRect r = t->visualItemRect(t->item(row, column));
  // As a mouse does it: press and release, then the double-click.
  QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  QTest::mouseDClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

void TestWindow::listAdd() {
  w<QTabWidget>("tabWidget")->setCurrentIndex(0);
  auto *t = w<QTableWidget>("tableWidget");
  onNextModal<ItemDlg>([](ItemDlg *d) { widget<QPushButton>(d, "cancelBtn")->click(); });
  w<QPushButton>("listAdd")->click();
  QCOMPARE(t->rowCount(), 0);

  addRow([](ItemDlg *) {});  // untouched
  addRow([](ItemDlg *d) {
    widget<QTabWidget>(d, "tabWidget")->setCurrentIndex(1);
    widget<QRadioButton>(d, "moveOrigin")->click();
  });
  addRow([](ItemDlg *d) {
    widget<QTabWidget>(d, "tabWidget")->setCurrentIndex(1);
    d->setMoveTarget(false, 12.5, -3);
  });
  t->setCurrentCell(0, 0);  // a new row still goes last
  addRow([this](ItemDlg *d) { d->setMaskName(m_mask1); });
  QCOMPARE(t->rowCount(), 4);

  struct Row {
    const char *action, *params;
    QVariant v1, v2;
  };
  const Row rows[] = {{"Exposure", "100ms / blank", 100.0, QString("blank")},
                      {"Move", "Origin", QVariant(), QVariant()},
                      {"Move", "X=12.5nm, Y=-3nm", 12.5, -3.0},
                      {"Exposure", "", 100.0, m_mask1}};
  for (int i = 0; i < 4; ++i) {
    QCOMPARE(t->item(i, 0)->text(), QString(rows[i].action));
    if (*rows[i].params) QCOMPARE(t->item(i, 1)->text(), QString(rows[i].params));
    QCOMPARE(t->item(i, 1)->data(Qt::UserRole), rows[i].v1);
    QCOMPARE(t->item(i, 1)->data(Qt::UserRole + 1), rows[i].v2);
    QCOMPARE(t->item(i, 0)->data(Qt::UserRole), QVariant());
    for (int c = 0; c < 2; ++c)
      QCOMPARE(int(t->item(i, c)->flags()), int(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
  }
  QCOMPARE(t->item(3, 1)->text(), QString("100ms / %1").arg(m_mask1));
}

void TestWindow::listEditExposure() {
  w<QTabWidget>("tabWidget")->setCurrentIndex(0);
  auto *t = w<QTableWidget>("tableWidget");
  addRow([](ItemDlg *) {});
  addRow([this](ItemDlg *d) { d->setMaskName(m_mask2); });

  // A blank row opens with an empty mask and the black preview, on the
  // Exposure page only; OK without a mask keeps "blank".
  int pages = -1;
  QString shownMask;
  QImage shownPreview;
  onNextModal<ItemDlg>([&](ItemDlg *d) {
    pages = widget<QTabWidget>(d, "tabWidget")->count();
    shownMask = widget<QLineEdit>(d, "maskName_2")->text();
    shownPreview = widget<QLabel>(d, "maskLabel")->pixmap(Qt::ReturnByValue).toImage();
    widget<QLineEdit>(d, "exposureTime_2")->setText("250");
    widget<QPushButton>(d, "okBtn")->click();
  });
  doubleClick(0, 1);  // the Parameters cell edits the row as well
  QCOMPARE(pages, 1);
  QVERIFY(shownMask.isEmpty());
  QCOMPARE(shownPreview.convertToFormat(QImage::Format_RGB32).pixel(128, 96), qRgb(0, 0, 0));
  QCOMPARE(t->item(0, 1)->text(), QString("250ms / blank"));
  QCOMPARE(t->item(0, 1)->data(Qt::UserRole), QVariant(250.0));
  QCOMPARE(t->item(0, 1)->data(Qt::UserRole + 1), QVariant(QString("blank")));

  // A row with a mask opens with its path and its preview.
  onNextModal<ItemDlg>([&](ItemDlg *d) {
    shownMask = widget<QLineEdit>(d, "maskName_2")->text();
    shownPreview = widget<QLabel>(d, "maskLabel")->pixmap(Qt::ReturnByValue).toImage();
    widget<QPushButton>(d, "cancelBtn")->click();
  });
  doubleClick(1, 0);
  QCOMPARE(shownMask, m_mask2);
  QCOMPARE(shownPreview.convertToFormat(QImage::Format_RGB32).pixel(128, 96), qRgb(255, 255, 255));
  QCOMPARE(t->item(1, 1)->text(), QString("100ms / %1").arg(m_mask2));  // Cancel: unchanged
}

void TestWindow::listEditMove() {
  w<QTabWidget>("tabWidget")->setCurrentIndex(0);
  auto *t = w<QTableWidget>("tableWidget");
  addRow([](ItemDlg *d) {
    widget<QTabWidget>(d, "tabWidget")->setCurrentIndex(1);
    widget<QRadioButton>(d, "moveOrigin")->click();
  });
  addRow([](ItemDlg *d) {
    widget<QTabWidget>(d, "tabWidget")->setCurrentIndex(1);
    d->setMoveTarget(false, 12.5, -3);
  });

  // Origin row: the Move page alone, "Origin" checked, zeros in both fields.
  QString pageText, x, y;
  bool origin = false;
  onNextModal<ItemDlg>([&](ItemDlg *d) {
    auto *tabs = widget<QTabWidget>(d, "tabWidget");
    pageText = QString("%1 %2").arg(tabs->count()).arg(tabs->tabText(0));
    origin = widget<QRadioButton>(d, "moveOrigin")->isChecked();
    x = widget<QLineEdit>(d, "moveX")->text();
    y = widget<QLineEdit>(d, "moveY")->text();
    widget<QPushButton>(d, "cancelBtn")->click();
  });
  doubleClick(0, 0);
  QCOMPARE(pageText, QString("1 Move"));
  QVERIFY(origin);
  QCOMPARE(x + " " + y, QString("0 0"));

  // A point shows its values; OK without changes keeps text and data.
  onNextModal<ItemDlg>([&](ItemDlg *d) {
    x = widget<QLineEdit>(d, "moveX")->text();
    y = widget<QLineEdit>(d, "moveY")->text();
    widget<QPushButton>(d, "okBtn")->click();
  });
  doubleClick(1, 1);
  QCOMPARE(x + " " + y, QString("12.5 -3"));
  QCOMPARE(t->item(1, 1)->text(), QString("X=12.5nm, Y=-3nm"));
  QCOMPARE(t->item(1, 1)->data(Qt::UserRole), QVariant(12.5));

  // Edited to the origin: only the text changes.
  onNextModal<ItemDlg>([&](ItemDlg *d) {
    widget<QRadioButton>(d, "moveOrigin")->click();
    widget<QPushButton>(d, "okBtn")->click();
  });
  doubleClick(1, 0);
  QCOMPARE(t->item(1, 1)->text(), QString("Origin"));
  QCOMPARE(t->item(1, 1)->data(Qt::UserRole + 1), QVariant(-3.0));
  QCOMPARE(t->item(1, 0)->text(), QString("Move"));

  // And back to a point.
  onNextModal<ItemDlg>([&](ItemDlg *d) {
    widget<QRadioButton>(d, "moveXY")->click();
    widget<QLineEdit>(d, "moveX")->setText("7");
    widget<QLineEdit>(d, "moveY")->setText("8");
    widget<QPushButton>(d, "okBtn")->click();
  });
  doubleClick(1, 0);
  QCOMPARE(t->item(1, 1)->text(), QString("X=7nm, Y=8nm"));
  QCOMPARE(t->item(1, 1)->data(Qt::UserRole), QVariant(7.0));
}

void TestWindow::listDelAndClear() {
  w<QTabWidget>("tabWidget")->setCurrentIndex(0);
  auto *t = w<QTableWidget>("tableWidget");
  w<QPushButton>("listClear")->click();  // empty: nothing to do
  for (const char *ms : {"1", "2", "3"})
    addRow([ms](ItemDlg *d) { widget<QLineEdit>(d, "exposureTime_2")->setText(ms); });
  t->setCurrentCell(-1, -1);
  w<QPushButton>("listDel")->click();  // no current row
  QCOMPARE(t->rowCount(), 3);
  t->setCurrentCell(1, 0);
  w<QPushButton>("listDel")->click();
  QCOMPARE(t->rowCount(), 2);
  QCOMPARE(t->item(1, 1)->text(), QString("3ms / blank"));
  w<QPushButton>("listClear")->click();
  QCOMPARE(t->rowCount(), 0);
  QCOMPARE(t->columnCount(), 2);
  QCOMPARE(t->horizontalHeaderItem(1)->text(), QString("Parameters"));
}

// The row shows what the dialog formats; the data keeps the full double
// until an edit stores what the dialog's field reads back.
void TestWindow::listRoundsThroughTheDialog() {
  w<QTabWidget>("tabWidget")->setCurrentIndex(0);
  auto *t = w<QTableWidget>("tableWidget");
  addRow([](ItemDlg *d) { d->setExposureTime(0.1234567); });
  QCOMPARE(t->item(0, 1)->text(), QString("0.123457ms / blank"));
  QCOMPARE(t->item(0, 1)->data(Qt::UserRole), QVariant(0.123457));  // read back from the field

  t->item(0, 1)->setData(Qt::UserRole, 0.1234567);
  onNextModal<ItemDlg>([](ItemDlg *d) { widget<QPushButton>(d, "okBtn")->click(); });
  doubleClick(0, 0);
  QCOMPARE(t->item(0, 1)->data(Qt::UserRole), QVariant(0.123457));
  QCOMPARE(t->item(0, 1)->text(), QString("0.123457ms / blank"));
}

// Escape rejects the dialog like any QDialog: the last window closes, which
// ends the program's event loop; nothing is sent to the instruments.
void TestWindow::escapeEndsTheProgram() {
  FakeLog::where() = nullptr;
  FakeLog::events().clear();
  QTimer::singleShot(0, m_win.get(), [this] { QTest::keyClick(m_win.get(), Qt::Key_Escape); });
  QTimer guard;
  connect(&guard, &QTimer::timeout, [] { qApp->exit(1); });  // Escape did not end it
  guard.start(10000);
  QCOMPARE(qApp->exec(), 0);
  QVERIFY(!m_win->isVisible());
  QCOMPARE(m_win->result(), int(QDialog::Rejected));
  QVERIFY(events().isEmpty());
}

QTEST_MAIN(TestWindow)
#include "test_window.moc"
