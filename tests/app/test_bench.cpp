// The real window on the simulated bench: the simulated board behind the
// library, the stand-in stage library and the simulated lamp on a real
// pseudo-terminal. RUN is pressed as the operator does; what the bench did
// is read from the simulators' records.
//
// One window per process (the lamp controller keeps its port to the end), so
// the cases run in three processes, chosen by TRELVANE_BENCH_CASE: "bench"
// (board and lamp present), "nolamp" and "noboard".

#include <sys/resource.h>
#include <unistd.h>

#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleHints>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include "board/board.h"
#include "board/bus.h"
#include "board/display.h"
#include "board/fpga.h"
#include "dmd.h"
#include "modal.h"
#include "offscreen_screens.h"
#include "shutdown_signals.h"
#include "sim_lamp.h"
#include "stream_capture.h"
#include "trelvane.h"
#include "window_fixture.h"
#include "window_instruments.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t nsOf(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

QString benchCase() {
  return qEnvironmentVariable("TRELVANE_BENCH_CASE", "bench");
}

// One display of a frame: which frame, from when to when, and where the
// stage stood meanwhile.
struct Shown {
  int frame;
  int64_t fromNs, toNs;
  QString at;
};

}  // namespace

class TestBench : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup() { QCOMPARE(cancelPendingModals(), 0); }

  void startUp();
  void cyclesWithoutSequences();
  void durationSequences();
  void shutterClosesBeforeTheReturnMove();
  void stopDuringPendingMask();
  void stopDuringStageMove();
  void stopBeforeTheLampConfirms();
  void modeOneHoldsTheShutter();
  void stopDuringTheReturnMove();
  void flippedMaskGoneUnreadable();
  void closeStopsTheRun_data();
  void closeStopsTheRun();
  void heldKeyActsOnce_data();
  void heldKeyActsOnce();
  void copyNeverReplacesAMask();
  void unusableMaskNamed_data();
  void unusableMaskNamed();
  void failingBoardEndsTheRun();
  void noLamp();
  void noBoard();

 private:
  template <class T>
  T *w(const char *name) {
    return widget<T>(m_win.get(), name);
  }
  bool only(const char *which);
  void setFields(const QString &fields, bool sequences);
  void chooseMasks();
  bool runToTheEnd(int timeoutMs);
  int execUntilClosed(const std::function<void()> &start);
  void lampBarrier();
  QStringList lampCommands() const;
  std::shared_ptr<sim::DisplayModel> display() const;
  QList<Shown> shownSince(int64_t sinceNs) const;
  QString stageAt(int64_t ns) const;

  sim::SimLamp m_lamp;
  std::unique_ptr<StageLog> m_stage;
  std::unique_ptr<Trelvane> m_win;
  QTemporaryDir m_dir;
  QString m_mask1, m_mask2;
  QStringList m_startCommands;
};

bool TestBench::only(const char *which) {
  return benchCase() == which;
}

void TestBench::initTestCase() {
  // A misspelt case would otherwise skip every test and pass.
  QVERIFY2((QStringList{"bench", "nolamp", "noboard"}.contains(benchCase())),
           qPrintable("unknown TRELVANE_BENCH_CASE: " + benchCase()));
  keepScreensReachable();
  // The cases press RUN right after a run or a STOP has ended; a double-click
  // interval would take such a press for the second click of a double click
  // on STOP.
  QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
  QVERIFY(m_dir.isValid());
  QVERIFY(QDir().mkpath("RunningLog"));
  // The black frame between the masks comes from the working folder.
  QImage black(1024, 768, QImage::Format_Mono);
  black.fill(0);
  QVERIFY(black.save("allblack.bmp"));
  m_mask1 = m_dir.filePath("m1.bmp");
  m_mask2 = m_dir.filePath("m2.bmp");
  for (const QString &path : {m_mask1, m_mask2}) {
    QImage img(1024, 768, QImage::Format_Mono);
    img.fill(path == m_mask1 ? 1 : 0);
    QVERIFY(img.save(path));
  }

  if (only("nolamp")) {
    qputenv("TRELVANE_COM3", m_dir.filePath("no-such-port").toLocal8Bit());
  } else {
    std::string error;
    QVERIFY2(m_lamp.start(&error), error.c_str());
    qputenv("TRELVANE_COM3", QByteArray::fromStdString(m_lamp.path()));
  }
  if (only("noboard")) {
    sim::Bus::instance().clear();
    QString title, text;
    onNextModal<QMessageBox>([&](QMessageBox *box) {
      title = box->windowTitle();
      text = box->text();
      box->button(QMessageBox::Ok)->click();
    });
    m_win = std::make_unique<Trelvane>(nullptr, Qt::WindowFlags());
    QCOMPARE(title, QString("ZEL_ADAPTER"));
    QCOMPARE(text, QString("OpenDev FAIL"));
  } else {
    sim::BoardConfig board = sim::BoardConfig::programmed();
    board.memoryMiB = 1024;  // a module size that the memory probe knows
    sim::Bus::instance().reset({board});
    QString unexpected;
    onNextModal<QMessageBox>([&](QMessageBox *box) {
      unexpected = box->text();
      box->button(QMessageBox::Ok)->click();
    });
    m_win = std::make_unique<Trelvane>(nullptr, Qt::WindowFlags());
    QCOMPARE(cancelPendingModals(), 1);  // the board opened: no warning box
    QCOMPARE(unexpected, QString());
  }
  m_stage = std::make_unique<StageLog>();
  m_win->show();
  if (!only("nolamp")) {
    // The lamp took remote control and was asked for its intensity.
    TRY_COMPARE(w<QLineEdit>("uvIntensity")->text(), QString("50"));
    m_startCommands = lampCommands();
  }
  chooseMasks();
}

void TestBench::cleanupTestCase() {
  m_win.reset();
  m_lamp.stop();
}

void TestBench::init() {
  if (display()) display()->clearEvents();
  m_lamp.clearReceived();
}

std::shared_ptr<sim::DisplayModel> TestBench::display() const {
  auto board = sim::Bus::instance().board(0);
  return board ? sim::displayModel(*board) : nullptr;
}

void TestBench::chooseMasks() {
  chooseMaskFiles(m_win.get(), m_mask1, m_mask2);
}

void TestBench::setFields(const QString &fields, bool sequences) {
  w<QCheckBox>("durationSequenceCheck")->setChecked(sequences);
  for (const QString &e : fields.split(';', Qt::SkipEmptyParts)) {
    const QStringList kv = e.split('=');
    w<QLineEdit>(kv[0].toLatin1())->setText(kv[1]);
  }
}

bool TestBench::runToTheEnd(int timeoutMs) {
  w<QPushButton>("runBtn")->click();
  if (w<QPushButton>("runBtn")->text() != "STOP") return false;
  return QTest::qWaitFor([this] { return w<QPushButton>("runBtn")->text() == "RUN"; }, timeoutMs);
}

// Every lamp reply sent so far has been handled once the controller answers
// a later "CNT1OK" with its intensity query.
void TestBench::lampBarrier() {
  const auto queries = [this] {
    int n = 0;
    for (const std::string &c : m_lamp.commands()) n += c == "INTQ";
    return n;
  };
  const int before = queries();
  m_lamp.send("CNT1OK\r");
  TRY_VERIFY(queries() > before);
}

QStringList TestBench::lampCommands() const {
  QStringList out;
  for (const std::string &c : m_lamp.commands()) out << QString::fromStdString(c);
  return out;
}

// The stage position after the last stage call that returned before ns.
QString TestBench::stageAt(int64_t ns) const {
  QString at = "?";
  for (int i = 0; i < m_stage->count(); ++i) {
    const TangoSimCall c = m_stage->call(i);
    if (c.returnedNs <= ns) at = StageLog::position(c);
  }
  return at;
}

QList<Shown> TestBench::shownSince(int64_t sinceNs) const {
  QList<Shown> out;
  const auto events = display()->events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    const sim::DisplayEvent &e = events[i];
    if (nsOf(e.at) < sinceNs || e.kind != sim::DisplayEvent::Trigger) continue;
    const int64_t to = i + 1 < events.size() ? nsOf(events[i + 1].at) : nsOf(Clock::now());
    out << Shown{e.frame, nsOf(e.at), to, stageAt(nsOf(e.at))};
  }
  return out;
}

void TestBench::startUp() {
  if (!only("bench")) QSKIP("bench case only");
  QCOMPARE(m_startCommands, (QStringList{"CNT1", "INTQ"}));
  QVERIFY(m_lamp.remote());
  QVERIFY(!m_lamp.shutterOpen());
  QCOMPARE(w<QPushButton>("runBtn")->text(), QString("RUN"));
}

// Frames on the board: 0 the black prelude, 1 mask 1, 2 black, 3 mask 2,
// 4 black; after 4 the display goes on at 1.
void TestBench::cyclesWithoutSequences() {
  if (!only("bench")) QSKIP("bench case only");
  setFields("cycle=3;durationMask1=20;durationMask2=30;shiftX=2000;shiftY=-500", false);
  m_stage->clear();
  const int64_t start = nsOf(Clock::now());
  QVERIFY(runToTheEnd(testtime::guardMs(60000)));

  QStringList frames, where;
  for (const Shown &s : shownSince(start)) {
    frames << QString::number(s.frame);
    if (s.frame == 1 || s.frame == 3) where << QString("%1@%2").arg(s.frame).arg(s.at);
    if (s.frame == 1) QVERIFY2(s.toNs - s.fromNs >= 20'000'000, "mask 1 shown for 20 ms");
    if (s.frame == 3) QVERIFY2(s.toNs - s.fromNs >= 30'000'000, "mask 2 shown for 30 ms");
  }
  QCOMPARE(frames.join(' '), QString("0 1 2 3 4 1 2 3 4 1 2 3 4"));
  QCOMPARE(where.join(' '), QString("1@0,0 3@-2000,500 1@0,0 3@-2000,500 1@0,0 3@-2000,500"));
  QCOMPARE(display()->events().back().kind, sim::DisplayEvent::Stop);
  QVERIFY(!display()->running());

  // The shutter opened before and closed after; the stage is back at the
  // origin of the run.
  lampBarrier();
  QCOMPARE(lampCommands(), (QStringList{"S1", "S0", "INTQ"}));
  QVERIFY(!m_lamp.shutterOpen());
  QCOMPARE(m_stage->since(m_stage->count() - 1), QStringList("LSX_MoveAbs -> 0,0"));
  QVERIFY(w<QTabWidget>("tabWidget")->isEnabled());
}

// From 20/80 to 80/20 in steps of 20: four sequences of one cycle; each next
// sequence starts from mask 2's position, shifted by the inter-sequence shift.
void TestBench::durationSequences() {
  if (!only("bench")) QSKIP("bench case only");
  setFields(
      "cycle=1;cycleTime=100;durationMask1=20;durationMask2=80;durationSequenceMask1=80;"
      "durationSequenceMask2=20;durationSequenceStep=20;nDurationSequence=4;"
      "shiftX=100;shiftY=0;interSequenceShiftX=0;interSequenceShiftY=1000",
      true);
  m_stage->clear();
  const int64_t start = nsOf(Clock::now());
  QVERIFY(runToTheEnd(testtime::guardMs(60000)));

  QStringList masks;
  QList<int64_t> times;
  for (const Shown &s : shownSince(start)) {
    if (s.frame != 1 && s.frame != 3) continue;
    masks << QString("%1@%2").arg(s.frame).arg(s.at);
    times << (s.toNs - s.fromNs);
  }
  QCOMPARE(masks.join(' '), QString("1@0,0 3@-100,0 1@-100,-1000 3@-200,-1000 "
                                    "1@-200,-2000 3@-300,-2000 1@-300,-3000 3@-400,-3000"));
  const int expected[] = {20, 80, 40, 60, 60, 40, 80, 20};
  for (int i = 0; i < times.size(); ++i)
    QVERIFY2(times[i] >= expected[i] * 1'000'000LL, qPrintable(QString("display %1").arg(i)));
}

// The end of a run closes the shutter before the stage sets off back to the
// origin. The lamp's terminal is read as the return move is asked for, so a
// late wake-up of the lamp's thread cannot put "S0" after the move's start.
void TestBench::shutterClosesBeforeTheReturnMove() {
  if (!only("bench")) QSKIP("bench case only");
  // 10 mm back to the origin: a move long enough to be seen as one.
  setFields("cycle=1;durationMask1=10;durationMask2=10;shiftX=10000000;shiftY=0", false);
  m_stage->clear();
  m_stage->onCall([this](const char *name) {
    if (std::strcmp(name, "LSX_MoveAbs") == 0) m_lamp.takeWaiting();
  });
  const bool ended = runToTheEnd(60000);
  m_stage->onCall(nullptr);
  QVERIFY(ended);

  int64_t moveStart = 0;
  for (int i = 0; i < m_stage->count(); ++i) {
    const TangoSimCall c = m_stage->call(i);
    if (std::strcmp(c.name, "LSX_MoveAbs") == 0) moveStart = c.motionStartNs;
  }
  QVERIFY2(moveStart != 0, "the stage returned to the origin");
  lampBarrier();
  int64_t shutterClosed = 0;
  for (const sim::SimLamp::Command &c : m_lamp.timedCommands())
    if (c.line == "S0") shutterClosed = nsOf(c.receivedAt);
  QVERIFY2(shutterClosed != 0, "the lamp received S0");
  QVERIFY2(shutterClosed < moveStart, qPrintable(QString("S0 %1 us after the return move started")
                                                     .arg((shutterClosed - moveStart) / 1000)));
}

// STOP while mask 2 is up for a long time: the shutter closes, the display
// stops, and nothing of the run follows.
void TestBench::stopDuringPendingMask() {
  if (!only("bench")) QSKIP("bench case only");
  setFields("cycle=2;durationMask1=10;durationMask2=600000;shiftX=100;shiftY=100", false);
  m_stage->clear();
  const int64_t start = nsOf(Clock::now());
  w<QPushButton>("runBtn")->click();
  TRY_VERIFY(display()->currentFrame() == 3);
  const int stageCalls = m_stage->count();
  w<QPushButton>("runBtn")->click();
  QCOMPARE(w<QPushButton>("runBtn")->text(), QString("RUN"));
  QVERIFY(!display()->running());
  lampBarrier();
  QCOMPARE(QString::fromStdString(m_lamp.commands().back()), QString("INTQ"));
  QVERIFY(!m_lamp.shutterOpen());
  QTest::qWait(50);  // mask 1's timer long gone; mask 2's was cancelled
  QStringList frames;
  for (const Shown &s : shownSince(start)) frames << QString::number(s.frame);
  QCOMPARE(frames.join(' '), QString("0 1 2 3"));
  QCOMPARE(m_stage->count(), stageCalls);  // the stage stays where it is
}

// STOP clicked while the stage moves towards mask 2: the click is handled
// once the move has ended and mask 2 is up; after it nothing follows, even
// though mask 2's 1 ms ran out before the click was handled.
void TestBench::stopDuringStageMove() {
  if (!only("bench")) QSKIP("bench case only");
  setFields("cycle=3;durationMask1=10;durationMask2=1;shiftX=100;shiftY=0", false);
  DMD *dmd = m_win->findChild<DMD *>();
  QVERIFY(dmd);
  // On the display timer's thread, right after the window's own queued
  // reaction: the STOP click queues behind it, as a click during the move does.
  QPushButton *run = w<QPushButton>("runBtn");
  auto once = std::make_shared<QAtomicInt>(0);
  auto c = connect(
      dmd, &DMD::signalDMDCleared, run,
      [run, once] {
        if (once->fetchAndAddOrdered(1) == 0)
          QMetaObject::invokeMethod(run, "click", Qt::QueuedConnection);
      },
      Qt::DirectConnection);
  m_stage->clear();
  const int64_t start = nsOf(Clock::now());
  run->click();
  TRY_VERIFY(run->text() == "RUN");
  disconnect(c);
  QTest::qWait(50);
  // Mask 2's 1 ms may or may not have run out (to the black frame 4) before
  // the click was handled; either way nothing follows.
  QStringList frames, masks;
  for (const Shown &s : shownSince(start)) {
    frames << QString::number(s.frame);
    if (s.frame == 1 || s.frame == 3) masks << QString("%1@%2").arg(s.frame).arg(s.at);
  }
  QVERIFY2(QString("0 1 2 3 4").startsWith(frames.join(' ')) && frames.size() >= 4,
           qPrintable(frames.join(' ')));
  QCOMPARE(masks.join(' '), QString("1@0,0 3@-100,0"));
  QCOMPARE(m_stage->since(0), (QStringList{"LSX_SetPos -> 0,0", "LSX_MoveRel -> -100,0"}));
  QVERIFY(!display()->running());
}

// STOP before the lamp confirms: its late confirmation starts nothing.
void TestBench::stopBeforeTheLampConfirms() {
  if (!only("bench")) QSKIP("bench case only");
  setFields("cycle=1;durationMask1=10;durationMask2=10", false);
  m_stage->clear();
  const int64_t start = nsOf(Clock::now());
  w<QPushButton>("runBtn")->click();  // the lamp's reply cannot come in between
  w<QPushButton>("runBtn")->click();
  lampBarrier();
  QCOMPARE(lampCommands(), (QStringList{"S1", "S0", "INTQ"}));
  QCOMPARE(m_stage->count(), 0);
  QVERIFY(shownSince(start).isEmpty());
  QCOMPARE(w<QPushButton>("runBtn")->text(), QString("RUN"));
}

void TestBench::modeOneHoldsTheShutter() {
  if (!only("bench")) QSKIP("bench case only");
  w<QTabWidget>("tabWidget")->setCurrentIndex(0);
  w<QTableWidget>("tableWidget")->setRowCount(1);
  w<QLineEdit>("repeatNum")->setText("1");
  m_stage->clear();
  const int64_t start = nsOf(Clock::now());
  w<QPushButton>("runBtn")->click();
  TRY_VERIFY(m_lamp.shutterOpen());
  lampBarrier();  // the confirmation was handled
  QVERIFY(m_lamp.shutterOpen());
  QCOMPARE(w<QPushButton>("runBtn")->text(), QString("STOP"));
  w<QPushButton>("runBtn")->click();
  TRY_VERIFY(!m_lamp.shutterOpen());
  QCOMPARE(m_stage->count(), 0);
  QVERIFY(shownSince(start).isEmpty());
  w<QTableWidget>("tableWidget")->setRowCount(0);
  w<QTabWidget>("tabWidget")->setCurrentIndex(1);
}

// STOP clicked while the stage moves back to the origin at the end of a run:
// the click reaches the button after the move, when the run has ended, and
// starts no new one.
void TestBench::stopDuringTheReturnMove() {
  if (!only("bench")) QSKIP("bench case only");
  setFields("cycle=1;durationMask1=10;durationMask2=10;shiftX=100;shiftY=0", false);
  QPushButton *run = w<QPushButton>("runBtn");
  m_stage->clear();
  m_stage->onCall([run](const char *name) {
    if (std::strcmp(name, "LSX_MoveAbs") != 0) return;
    const QPoint at = run->rect().center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      const Qt::MouseButtons held =
          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
      QCoreApplication::postEvent(run, new QMouseEvent(type, at, run->mapToGlobal(at),
                                                       Qt::LeftButton, held, Qt::NoModifier));
    }
  });
  const int64_t start = nsOf(Clock::now());
  const bool ended = runToTheEnd(testtime::guardMs(60000));
  m_stage->onCall(nullptr);
  QVERIFY(ended);
  QTest::qWait(50);  // whatever the click could have started
  lampBarrier();
  QCOMPARE(lampCommands(), (QStringList{"S1", "S0", "INTQ"}));
  QCOMPARE(run->text(), QString("RUN"));
  QCOMPARE(m_stage->since(m_stage->count() - 1), QStringList("LSX_MoveAbs -> 0,0"));
  QStringList frames;
  for (const Shown &s : shownSince(start)) frames << QString::number(s.frame);
  QCOMPARE(frames.join(' '), QString("0 1 2 3 4"));
  QVERIFY(!display()->running());
}

// A flipped run, then mask 1 replaced by a file that is not an image: the
// next flipped run cannot mirror it, and mask 1's frame is black, not the
// copy the run before left beside it.
void TestBench::flippedMaskGoneUnreadable() {
  if (!only("bench")) QSKIP("bench case only");
  setFields("cycle=1;durationMask1=10;durationMask2=10;shiftX=0;shiftY=0", false);
  const auto mask1Frame = [] {
    constexpr std::size_t F = 276480;  // frame 1 of the 1920 x 1080 DMD at one bit plane
    std::vector<std::uint8_t> bytes(F);
    sim::fpgaModel(*sim::Bus::instance().board(0))->memory().read(F, bytes.data(), F);
    return std::count(bytes.begin(), bytes.end(), std::uint8_t(0)) == std::ptrdiff_t(F);
  };
  QFile mask(m_mask1);
  QVERIFY(mask.open(QIODevice::ReadOnly));
  const QByteArray image = mask.readAll();
  mask.close();
  w<QCheckBox>("maskNSFlip")->setChecked(true);
  QVERIFY(runToTheEnd(testtime::guardMs(60000)));
  QVERIFY(QFile::exists(m_dir.filePath("m1_mirrored.bmp")));
  QVERIFY(!mask1Frame());

  QVERIFY(mask.open(QIODevice::WriteOnly | QIODevice::Truncate));
  mask.write("not an image\n");
  mask.close();
  StdoutCapture out;
  const bool ended = runToTheEnd(testtime::guardMs(60000));
  const std::string text = out.finish();
  QVERIFY(mask.open(QIODevice::WriteOnly | QIODevice::Truncate));
  mask.write(image);
  mask.close();
  w<QCheckBox>("maskNSFlip")->setChecked(false);
  QVERIFY(ended);
  // Mask 1's entry, then the black frame, mask 2 and the black frame.
  QVERIFY(text.find(" \n      1   error! ...") != std::string::npos);
  QVERIFY(mask1Frame());
}

// The board fails while mask 1 is up (a failing transfer, one that never
// completes, the board unplugged): the advance to the black frame fails and
// the run ends as STOP ends it, the shutter closed first, with no further
// stage move. Unplugging comes last: the board is gone afterwards.
void TestBench::failingBoardEndsTheRun() {
  if (!only("bench")) QSKIP("bench case only");
  setFields("cycle=3;durationMask1=1000;durationMask2=10;shiftX=100;shiftY=0", false);
  const std::shared_ptr<sim::Board> board = sim::Bus::instance().board(0);
  QVERIFY(board);
  const std::shared_ptr<sim::DisplayModel> model = sim::displayModel(*board);
  QPushButton *run = w<QPushButton>("runBtn");
  for (const sim::FaultKind kind :
       {sim::FaultKind::Fail, sim::FaultKind::NeverComplete, sim::FaultKind::Unplug}) {
    const int which = static_cast<int>(kind);
    model->clearEvents();
    m_lamp.clearReceived();
    m_stage->clear();
    run->click();
    QVERIFY2(QTest::qWaitFor([&] { return model->currentFrame() == 1; }, testtime::guardMs(10000)),
             qPrintable(QString("fault %1: mask 1 up").arg(which)));
    sim::Fault fault;
    fault.kind = kind;
    board->injectFault(fault);
    QVERIFY2(QTest::qWaitFor([&] { return run->text() == "RUN"; }, testtime::guardMs(20000)),
             qPrintable(QString("fault %1: the run ended").arg(which)));
    lampBarrier();
    QCOMPARE(lampCommands(), (QStringList{"S1", "S0", "INTQ"}));
    QVERIFY(!m_lamp.shutterOpen());
    QCOMPARE(m_stage->since(0), QStringList("LSX_SetPos -> 0,0"));
    QVERIFY(w<QTabWidget>("tabWidget")->isEnabled());
    QStringList frames;
    for (const sim::DisplayEvent &e : model->events())
      if (e.kind == sim::DisplayEvent::Trigger) frames << QString::number(e.frame);
    QCOMPARE(frames.join(' '), QString("0 1"));
    board->clearFaults();
  }
}

// Runs the program's event loop from `start` on until the window's close
// ends it; its result, or -1 when it did not end.
int TestBench::execUntilClosed(const std::function<void()> &start) {
  QTimer::singleShot(0, m_win.get(), start);
  QTimer guard;
  connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
  guard.start(testtime::guardMs(30000));
  const int result = qApp->exec();
  // The last window's close also posted a quit, which would end the next
  // modal dialog's loop.
  QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
  return result;
}

// Closing the window ends the program; during a run it first stops the run
// as STOP does: "S0" once, the display stopped, no further stage move. With
// no run going nothing is sent. The window is shown again afterwards for the
// cases that follow.
void TestBench::closeStopsTheRun_data() {
  QTest::addColumn<QString>("how");   // escape, close, or a signal's name
  QTest::addColumn<QString>("when");  // idle, waiting, mask 1, move, mask 2, mode 1
  QTest::newRow("escape, idle") << "escape"
                                << "idle";
  QTest::newRow("escape at mask 1") << "escape"
                                    << "mask 1";
  QTest::newRow("escape in Mode 1") << "escape"
                                    << "mode 1";
  QTest::newRow("close before the lamp confirms") << "close"
                                                  << "waiting";
  QTest::newRow("close during a move") << "close"
                                       << "move";
  QTest::newRow("SIGTERM at mask 2") << "SIGTERM"
                                     << "mask 2";
  QTest::newRow("SIGINT during a move") << "SIGINT"
                                        << "move";
  QTest::newRow("SIGHUP, idle") << "SIGHUP"
                                << "idle";
}

void TestBench::closeStopsTheRun() {
  if (!only("bench")) QSKIP("bench case only");
  QFETCH(QString, how);
  QFETCH(QString, when);
  const int signal = how == "SIGTERM" ? SIGTERM : how == "SIGINT" ? SIGINT : SIGHUP;
  std::unique_ptr<ShutdownSignals> shutdown;
  if (how.startsWith("SIG")) shutdown = std::make_unique<ShutdownSignals>(m_win.get());
  QPushButton *run = w<QPushButton>("runBtn");
  const auto closeNow = [&] {
    if (how == "escape")
      QTest::keyClick(m_win.get(), Qt::Key_Escape);
    else if (how == "close")
      m_win->close();
    else
      ::kill(::getpid(), signal);
  };
  setFields("cycle=2;durationMask1=60000;durationMask2=60000;shiftX=1000000;shiftY=0", false);
  if (when == "mask 1" || when == "waiting") w<QLineEdit>("durationMask1")->setText("60000");
  if (when == "move" || when == "mask 2") w<QLineEdit>("durationMask1")->setText("10");
  if (when == "mode 1") {
    w<QTabWidget>("tabWidget")->setCurrentIndex(0);
    w<QTableWidget>("tableWidget")->setRowCount(1);
    w<QLineEdit>("repeatNum")->setText("1");
  }
  m_stage->clear();
  if (when == "move") {
    m_stage->onCall([&](const char *name) {
      if (std::strcmp(name, "LSX_MoveRel") == 0) closeNow();  // taken once the move has ended
    });
  }
  QTimer poll;
  connect(&poll, &QTimer::timeout, [&] {
    const bool due = (when == "mask 1" && display()->currentFrame() == 1) ||
                     (when == "mask 2" && display()->currentFrame() == 3) ||
                     (when == "mode 1" && m_lamp.shutterOpen());
    if (!due) return;
    poll.stop();
    closeNow();
  });
  const int64_t start = nsOf(Clock::now());
  const int result = execUntilClosed([&] {
    if (when == "idle") return closeNow();
    run->click();
    if (when == "waiting") return closeNow();  // before the lamp's reply is read
    poll.start(1);
  });
  m_stage->onCall(nullptr);
  const int stageCalls = m_stage->count();
  QTest::qWait(50);  // anything the run could still do
  const bool received = shutdown && shutdown->received() == signal;
  shutdown.reset();
  w<QTableWidget>("tableWidget")->setRowCount(0);
  w<QTabWidget>("tabWidget")->setCurrentIndex(1);
  m_win->show();

  QCOMPARE(result, 0);
  QVERIFY(!how.startsWith("SIG") || received);
  lampBarrier();
  const QStringList sent = when == "idle" ? QStringList{"INTQ"} : QStringList{"S1", "S0", "INTQ"};
  QCOMPARE(lampCommands(), sent);
  QVERIFY(!m_lamp.shutterOpen());
  QCOMPARE(m_stage->count(), stageCalls);
  QCOMPARE(run->text(), QString("RUN"));
  if (when == "idle" || when == "waiting" || when == "mode 1") {
    QVERIFY(shownSince(start).isEmpty());
  } else {
    QCOMPARE(display()->events().back().kind, sim::DisplayEvent::Stop);
    QVERIFY(!display()->running());
  }
}

// A key held on the run button, its repeats posted as Qt marks them or as
// X's unmarked release/press pairs (the same server time), 40 ms apart: it
// acts once. Return held on STOP stops the run and starts no other; Space
// pressed on STOP and held across the run's end starts nothing. Tapped, both
// still stop a run.
void TestBench::heldKeyActsOnce_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("repeats");  // marked, pairs, or none (a tap)
  QTest::addColumn<bool>("acrossTheEnd");
  QTest::newRow("Return held on STOP, marked") << int(Qt::Key_Return) << "marked" << false;
  QTest::newRow("Return held on STOP, pairs") << int(Qt::Key_Return) << "pairs" << false;
  QTest::newRow("Space held across the end, marked") << int(Qt::Key_Space) << "marked" << true;
  QTest::newRow("Space held across the end, pairs") << int(Qt::Key_Space) << "pairs" << true;
  QTest::newRow("Space held on STOP, pairs") << int(Qt::Key_Space) << "pairs" << false;
  QTest::newRow("Return tapped on STOP") << int(Qt::Key_Return) << "none" << false;
  QTest::newRow("Space tapped on STOP") << int(Qt::Key_Space) << "none" << false;
}

void TestBench::heldKeyActsOnce() {
  if (!only("bench")) QSKIP("bench case only");
  QFETCH(int, key);
  QFETCH(QString, repeats);
  QFETCH(bool, acrossTheEnd);
  setFields(QString("cycle=1;durationMask1=%1;durationMask2=10;shiftX=0;shiftY=0")
                .arg(acrossTheEnd ? 300 : 60000),
            false);
  QPushButton *run = w<QPushButton>("runBtn");
  m_win->activateWindow();
  run->setFocus();
  QElapsedTimer clock;
  clock.start();
  const QString text = key == Qt::Key_Space ? " " : "\r";
  // As the X server stamps them: its time in ms.
  const auto post = [&](QEvent::Type type, bool autoRepeat, ulong at) {
    auto *e = new QKeyEvent(type, key, Qt::NoModifier, text, autoRepeat);
    e->setTimestamp(at);
    QCoreApplication::postEvent(run, e);
  };
  run->click();
  QVERIFY(
      QTest::qWaitFor([&] { return display()->currentFrame() == 1; }, testtime::guardMs(10000)));
  const ulong t0 = 100000 + ulong(clock.elapsed());
  post(QEvent::KeyPress, false, t0);
  if (repeats != "none") {
    QTest::qWait(100);  // the repeat delay
    for (int i = 0; i < 30; ++i) {
      const ulong at = 100000 + ulong(clock.elapsed());
      if (repeats == "pairs") post(QEvent::KeyRelease, false, at);
      post(QEvent::KeyPress, repeats == "marked", at);
      QTest::qWait(40);
    }
  } else {
    QTest::qWait(50);
  }
  post(QEvent::KeyRelease, false, 100000 + ulong(clock.elapsed()));
  QTest::qWait(100);  // whatever the release could start
  lampBarrier();
  QCOMPARE(lampCommands(), (QStringList{"S1", "S0", "INTQ"}));
  QVERIFY(!m_lamp.shutterOpen());
  QCOMPARE(run->text(), QString("RUN"));
  QVERIFY(!display()->running());
}

// Mask 1 a.bmp and mask 2 a_mirrored.bmp (a copy an earlier run wrote), both
// flipped: mask 1's copy would replace mask 2, so it is not written and mask
// 1's frame is black; mask 2 shows flipped from its own copy, and the user's
// file is unchanged.
void TestBench::copyNeverReplacesAMask() {
  if (!only("bench")) QSKIP("bench case only");
  setFields("cycle=1;durationMask1=10;durationMask2=10;shiftX=0;shiftY=0", false);
  // At the DMD's size, so the board holds them unscaled: a.bmp all white,
  // a_mirrored.bmp white in its top half.
  const QString a = m_dir.filePath("a.bmp"), aMirrored = m_dir.filePath("a_mirrored.bmp");
  QImage white(1920, 1080, QImage::Format_Mono);
  white.fill(1);
  QImage top = white;
  for (int y = 540; y < 1080; ++y) std::memset(top.scanLine(y), 0, std::size_t(top.bytesPerLine()));
  QVERIFY(white.save(a));
  QVERIFY(top.save(aMirrored));
  QFile file(aMirrored);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray users = file.readAll();
  file.close();
  chooseMaskFiles(m_win.get(), a, aMirrored);
  w<QCheckBox>("maskNSFlip")->setChecked(true);
  StderrCapture err;
  const bool ended = runToTheEnd(testtime::guardMs(60000));
  const QString lines = err.finish();
  w<QCheckBox>("maskNSFlip")->setChecked(false);
  chooseMasks();
  QVERIFY(ended);

  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), users);
  QCOMPARE(lines, QString("Trelvane: mask 1 (%1) is not shown, its frame is black: its mirrored "
                          "copy %2 would replace a file this run reads\n")
                      .arg(a, aMirrored));
  // Each 1920-pixel row of a frame is 240 bytes at offset 8 of 256.
  constexpr std::size_t F = 276480;
  const auto rows = [](int frame) {
    std::vector<std::uint8_t> bytes(F);
    sim::fpgaModel(*sim::Bus::instance().board(0))
        ->memory()
        .read(std::uint64_t(frame) * F, bytes.data(), F);
    QString out;  // per row: 0 all dark, 1 all lit, ? mixed
    for (std::size_t r = 0; r < 1080; r += 135) {
      const auto *row = bytes.data() + r * 256 + 8;
      const bool dark = std::all_of(row, row + 240, [](std::uint8_t b) { return b == 0; });
      const bool lit = std::all_of(row, row + 240, [](std::uint8_t b) { return b == 0xFF; });
      out += dark ? '0' : lit ? '1' : '?';
    }
    return out;
  };
  QCOMPARE(rows(1), QString("00000000"));  // mask 1: the black slot of its " error! "
  QCOMPARE(rows(3), QString("00001111"));  // mask 2 flipped: lit in its bottom half
}

// A mask that cannot be used gets one line on standard error per run, naming
// the file and why; its frame is black and the run goes on.
void TestBench::unusableMaskNamed_data() {
  QTest::addColumn<QString>("mask");  // missing, not an image, folder in the way, full
  QTest::addColumn<bool>("flip");
  QTest::addColumn<QString>("reason");  // COPY: the mirrored copy's path
  QTest::newRow("missing, flipped") << "missing" << true << "No such file or directory";
  QTest::newRow("not an image, flipped")
      << "not an image" << true << "not an image the program mirrors, or beyond its limits";
  QTest::newRow("a folder in the copy's place")
      << "folder in the way" << true
      << "its mirrored copy COPY could not be written: Is a directory";
  QTest::newRow("folder full") << "full" << true
                               << "its mirrored copy COPY could not be written: File too large";
  QTest::newRow("missing, not flipped") << "missing" << false << "No such file or directory";
  QTest::newRow("not an image, not flipped")
      << "not an image" << false << "not an image the library reads";
}

void TestBench::unusableMaskNamed() {
  if (!only("bench")) QSKIP("bench case only");
  QFETCH(QString, mask);
  QFETCH(bool, flip);
  QFETCH(QString, reason);
  setFields("cycle=1;durationMask1=10;durationMask2=10;shiftX=0;shiftY=0", false);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath("u.bmp"), copy = dir.filePath("u_mirrored.bmp");
  if (mask != "missing") QVERIFY(QFile::copy(m_mask1, path));
  if (mask == "not an image") {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("not an image\n");
  }
  if (mask == "folder in the way") QVERIFY(QDir().mkpath(copy));
  // The dialog takes only a file that is there: chosen first, then removed.
  if (mask == "missing") QVERIFY(QFile::copy(m_mask1, path));
  chooseMaskFiles(m_win.get(), path, m_mask2);
  if (mask == "missing") QVERIFY(QFile::remove(path));
  w<QCheckBox>("maskWEFlip")->setChecked(flip);
  rlimit saved{};
  void (*savedSignal)(int) = SIG_DFL;
  if (mask == "full") {
    // Past 4 KiB every write of the process fails, as on a full disk.
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = saved;
    full.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &full), 0);
  }
  StderrCapture err;
  const bool ended = runToTheEnd(testtime::guardMs(60000));
  const QString lines = err.finish();
  if (mask == "full") {
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
  }
  w<QCheckBox>("maskWEFlip")->setChecked(false);
  chooseMasks();
  QVERIFY(ended);
  const QString line = "Trelvane: mask %1 (%2) is not shown, its frame is black: %3\n";
  QString expected = line.arg(1).arg(path, QString(reason).replace("COPY", copy));
  // Every write fails: mask 2's copy as well.
  if (mask == "full")
    expected += line.arg(2).arg(m_mask2, reason.replace("COPY", DMD::mirroredPath(m_mask2)));
  QCOMPARE(lines, expected);
}

// No lamp: RUN shows "STOP" and waits; nothing of the run happens.
void TestBench::noLamp() {
  if (!only("nolamp")) QSKIP("no-lamp case only");
  QVERIFY(w<QLineEdit>("uvIntensity")->text().isEmpty());
  m_stage->clear();
  const int64_t start = nsOf(Clock::now());
  w<QPushButton>("runBtn")->click();
  QCOMPARE(w<QPushButton>("runBtn")->text(), QString("STOP"));
  QTest::qWait(200);
  QCOMPARE(w<QPushButton>("runBtn")->text(), QString("STOP"));
  QCOMPARE(m_stage->count(), 0);
  QVERIFY(shownSince(start).isEmpty());
  w<QPushButton>("runBtn")->click();
  QCOMPARE(w<QPushButton>("runBtn")->text(), QString("RUN"));
}

// No board: the run keeps its timing, moves the stage and opens and closes
// the shutter while nothing is shown.
void TestBench::noBoard() {
  if (!only("noboard")) QSKIP("no-board case only");
  setFields("cycle=2;durationMask1=10;durationMask2=10;shiftX=100;shiftY=0", false);
  m_stage->clear();
  QVERIFY(runToTheEnd(testtime::guardMs(60000)));
  lampBarrier();
  QCOMPARE(lampCommands(), (QStringList{"S1", "S0", "INTQ"}));
  QStringList calls = m_stage->since(0);
  QCOMPARE(calls, (QStringList{"LSX_SetPos -> 0,0", "LSX_MoveRel -> -100,0", "LSX_MoveRel -> 0,0",
                               "LSX_MoveRel -> -100,0", "LSX_MoveAbs -> 0,0"}));
}

QTEST_MAIN(TestBench)
#include "test_bench.moc"
