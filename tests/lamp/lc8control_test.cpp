// LC8Control over a real pseudo-terminal: the simulated lamp answers, or,
// with answering off, records what it gets while the test scripts the
// replies. Every check waits for a marker instead of for time: "nothing else
// was written" is checked by writing one more command and expecting exactly
// the bytes before it.
#include "lc8control.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <QtTest>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "lamp_tests.h"
#include "sim_lamp.h"
#include "stream_capture.h"
#include "test_time.h"

namespace {

// The controller's signals as one readable log.
class Recorder : public QObject {
 public:
  explicit Recorder(LC8Control *control) {
    auto note = [this](const char *what) { return [this, what] { events << what; }; };
    connect(control, &LC8Control::signalConnected, this, note("connected"));
    connect(control, &LC8Control::signalDisconnected, this, note("disconnected"));
    connect(control, &LC8Control::signalLampOn, this, note("lampOn"));
    connect(control, &LC8Control::signalLampOff, this, note("lampOff"));
    connect(control, &LC8Control::signalShutterOpen, this, note("shutterOpen"));
    connect(control, &LC8Control::signalShutterClose, this, note("shutterClose"));
    connect(control, &LC8Control::signalIntensity, this,
            [this](int percent) { events << QStringLiteral("intensity %1").arg(percent); });
  }
  QStringList events;
};

sim::SimLamp::Config silent() {
  sim::SimLamp::Config config;
  config.answer = false;
  return config;
}

QString received(const sim::SimLamp &lamp) {
  return QString::fromStdString(lamp.received());
}

// A lamp and a controller connected to it.
struct Bench {
  using Setup = std::function<void(sim::SimLamp &, std::mutex &, QStringList &)>;
  explicit Bench(sim::SimLamp::Config config = silent(), const Setup &setup = Setup())
      : lamp(config), recorder(&control) {
    if (setup) setup(lamp, logMutex, lampLog);
    std::string error;
    if (!lamp.start(&error)) qFatal("simulated lamp: %s", error.c_str());
  }
  bool open() {
    control.openPort(QString::fromStdString(lamp.path()));
    return control.isOpen();
  }
  std::mutex logMutex;  // declared before the lamp: it outlives the lamp's thread
  QStringList lampLog;
  sim::SimLamp lamp;
  LC8Control control;
  Recorder recorder;
};

const QString kShutterWarning = QStringLiteral(
    "LC8Control: the shutter close command did not reach the lamp; the shutter may still be "
    "open.\n");

// What the lamp received, without the line feeds a test filled its terminal with.
QString receivedCommands(const sim::SimLamp &lamp) {
  return received(lamp).remove(QLatin1Char('\n'));
}

// Collects Qt warnings, e.g. a port used from the wrong thread.
QStringList *g_warnings = nullptr;
void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &text) {
  if (g_warnings != nullptr && type != QtDebugMsg && type != QtInfoMsg) *g_warnings << text;
}

}  // namespace

void TestLC8Control::openFailureIsSilent() {
  Bench bench;
  LC8Control missing;
  Recorder missingLog(&missing);
  missing.openPort(QStringLiteral("/nonexistent/lc8"));
  QVERIFY(!missing.isOpen());
  missing.lampOn();  // goes nowhere, reports nothing
  missing.closePort();

  // A port already held by another controller does not open either.
  QVERIFY(bench.open());
  LC8Control second;
  Recorder secondLog(&second);
  second.openPort(QString::fromStdString(bench.lamp.path()));
  QVERIFY(!second.isOpen());
  second.shutterOpen();
  bench.control.queryIntensity();
  TRY_COMPARE(received(bench.lamp), QStringLiteral("CNT1\rINTQ\r"));
  QVERIFY(missingLog.events.isEmpty());
  QVERIFY(secondLog.events.isEmpty());
}

void TestLC8Control::openSendsRemoteControlOnly() {
  // "COMn" finds the device through TRELVANE_COMn.
  Bench bench;
  qputenv("TRELVANE_COM7", QByteArray::fromStdString(bench.lamp.path()));
  bench.control.openPort(QStringLiteral("COM7"));
  qunsetenv("TRELVANE_COM7");
  QVERIFY(bench.control.isOpen());
  TRY_COMPARE(received(bench.lamp), QStringLiteral("CNT1\r"));
  bench.control.lampOff();
  TRY_COMPARE(received(bench.lamp), QStringLiteral("CNT1\rL0\r"));
}

void TestLC8Control::commands_data() {
  QTest::addColumn<QByteArray>("slot");
  QTest::addColumn<int>("msec");  // argument of shutterOpen(int); -1000 calls without one
  QTest::addColumn<QString>("bytes");
  const int none = -1000;
  QTest::newRow("front panel") << QByteArray("frontPanelControl") << none << "CNT0\r";
  QTest::newRow("remote") << QByteArray("commandControl") << none << "CNT1\r";
  QTest::newRow("lamp on") << QByteArray("lampOn") << none << "L1\r";
  QTest::newRow("lamp off") << QByteArray("lampOff") << none << "L0\r";
  QTest::newRow("shutter open") << QByteArray("shutterOpen") << none << "S1\r";
  // 0 and below arm no timer: no "S0" follows.
  QTest::newRow("shutter open 0") << QByteArray("shutterOpen") << 0 << "S1\r";
  QTest::newRow("shutter open -5") << QByteArray("shutterOpen") << -5 << "S1\r";
  QTest::newRow("shutter close") << QByteArray("shutterClose") << none << "S0\r";
  QTest::newRow("intensity up") << QByteArray("intensityUp") << none << "INT1\r";
  QTest::newRow("intensity down") << QByteArray("intensityDown") << none << "INT2\r";
  QTest::newRow("intensity stop") << QByteArray("intensityStop") << none << "INT0\r";
  QTest::newRow("query intensity") << QByteArray("queryIntensity") << none << "INTQ\r";
}

void TestLC8Control::commands() {
  QFETCH(QByteArray, slot);
  QFETCH(int, msec);
  QFETCH(QString, bytes);
  Bench bench;
  QVERIFY(bench.open());
  // Invoked by name: the slot is reachable through the meta-object as well.
  const bool invoked =
      msec == -1000 ? QMetaObject::invokeMethod(&bench.control, slot.constData())
                    : QMetaObject::invokeMethod(&bench.control, slot.constData(), Q_ARG(int, msec));
  QVERIFY(invoked);
  // With the system before the slot returned: no event loop ran since.
  bench.lamp.takeWaiting();
  QCOMPARE(received(bench.lamp), "CNT1\r" + bytes);
  QTest::qWait(30);  // room for a wrongly armed 0 ms timer to fire
  bench.control.lampOff();
  TRY_COMPARE(received(bench.lamp), "CNT1\r" + bytes + "L0\r");
  QVERIFY(bench.recorder.events.isEmpty());
}

void TestLC8Control::closePortHandsBackAndCloses() {
  Bench bench;
  bench.control.closePort();  // not open: nothing happens
  QVERIFY(bench.open());
  bench.control.closePort();
  QVERIFY(!bench.control.isOpen());
  bench.lamp.takeWaiting();
  QCOMPARE(received(bench.lamp), QStringLiteral("CNT1\rCNT0\r"));
  bench.control.lampOn();  // the port is closed: goes nowhere
  QVERIFY(bench.open());
  TRY_COMPARE(received(bench.lamp), QStringLiteral("CNT1\rCNT0\rCNT1\r"));
}

void TestLC8Control::replies_data() {
  QTest::addColumn<QByteArrayList>("arrivals");
  QTest::addColumn<QStringList>("events");
  QTest::addColumn<QString>("written");  // what the controller sends back

  const QStringList none;
  auto row = [](const char *name, QByteArrayList arrivals, QStringList events,
                QString written = QString()) {
    QTest::newRow(name) << arrivals << events << written;
  };
  row("connected", {"CNT1OK\r"}, {"connected"});
  row("disconnected", {"CNT0OK\r"}, {"disconnected"});
  row("lamp on and off", {"L1OK\r", "L0OK\r"}, {"lampOn", "lampOff"});
  row("shutter open and close", {"S1OK\r", "S0OK\r"}, {"shutterOpen", "shutterClose"});
  row("ramp acknowledgements raise nothing", {"INT1OK\rINT2OK\r"}, none);
  row("ramp stop asks for the intensity", {"INT0OK\r"}, none, "INTQ\r");
  row("intensity", {"INT42\r"}, {"intensity 42"});
  row("intensity 100", {"INT100\r"}, {"intensity 100"});
  row("intensity empty", {"INT\r"}, {"intensity 0"});
  row("intensity letters", {"INTabc\r"}, {"intensity 0"});
  row("stop acknowledgement with a blank", {"INT0OK \r"}, {"intensity 0"});
  row("letter case", {"cnt1ok\r", "Cnt1OK\r", "s1ok\r", "CNT1ok\r"}, none);
  row("characters after the rest", {"CNT1OK2\r", "L1OKx\r", "S0OK0\r"}, none);
  row("other shutter rests", {"S2OK\r", "S\r", "SOK\r", "S1\r"}, none);
  row("other remote rests", {"CNT\r", "CNTQ\r"}, none);
  row("unknown lines", {"OK\r", "ERR\r", "1OK\r"}, none);
  row("line feed of a CR LF pair starts the next line", {"CNT1OK\r\nS1OK\r"}, {"connected"});
  row("leading line feed", {"\nS1OK\r"}, none);
  row("two replies in one arrival", {"L1OK\rS1OK\r"}, {"lampOn", "shutterOpen"});
  row("reply split over arrivals", {"CN", "T1", "OK", "\r"}, {"connected"});
  row("empty lines", {"\r", "\r\r"}, none);
  row("bytes 0x80 to 0xFF", {"S1OK\xFF\r", "\xC8S1OK\r", "L1\xC3\x89OK\r", "INT\xB2\r"},
      {"intensity 0"});
  row("NUL byte", {QByteArray("S1\0OK\r", 6)}, none);
  // The longest line kept is 256 characters; a longer one is dropped whole
  // and the next line is read normally.
  row("longest line", {"INT" + QByteArray(251, '0') + "42\r"}, {"intensity 42"});
  row("line one too long", {"INT" + QByteArray(252, '0') + "42\r", "S1OK\r"}, {"shutterOpen"});
  row("endless line", {QByteArray(200000, 'x'), "\rL1OK\r"}, {"lampOn"});
}

void TestLC8Control::replies() {
  QFETCH(QByteArrayList, arrivals);
  QFETCH(QStringList, events);
  QFETCH(QString, written);
  Bench bench;
  QVERIFY(bench.open());
  for (const QByteArray &bytes : arrivals) {
    QVERIFY(bench.lamp.send(bytes.toStdString()));
    QTest::qWait(5);  // let them arrive apart
  }
  // A last reply that no row sends marks the end of what the controller has
  // to read.
  QVERIFY(bench.lamp.send("INT-1\r"));
  TRY_VERIFY(!bench.recorder.events.isEmpty() &&
             bench.recorder.events.last() == QLatin1String("intensity -1"));
  bench.recorder.events.removeLast();
  QCOMPARE(bench.recorder.events, events);
  bench.control.lampOff();
  TRY_COMPARE(received(bench.lamp), "CNT1\r" + written + "L0\r");
}

void TestLC8Control::lineWaitsForItsCarriageReturn() {
  Bench bench;
  QVERIFY(bench.open());
  QVERIFY(bench.lamp.send("CNT1OK"));
  QTest::qWait(50);
  QVERIFY(bench.recorder.events.isEmpty());
  QVERIFY(bench.lamp.send("\r"));
  TRY_COMPARE(bench.recorder.events, QStringList{"connected"});
}

void TestLC8Control::partialLineSurvivesReopen() {
  Bench bench;
  QVERIFY(bench.open());
  QVERIFY(bench.lamp.send("CNT1"));
  QTest::qWait(30);
  bench.control.closePort();
  QVERIFY(bench.open());
  QVERIFY(bench.lamp.send("OK\rL1OK\rL0OK\rS1OK\r"));
  TRY_COMPARE(bench.recorder.events,
              (QStringList{"connected", "lampOn", "lampOff", "shutterOpen"}));
  QTest::qWait(30);
  QCOMPARE(bench.recorder.events.size(), 4);  // each byte parsed once
  TRY_COMPARE(received(bench.lamp), QStringLiteral("CNT1\rCNT0\rCNT1\r"));
}

void TestLC8Control::shutterTimerClosesThroughControllerThread() {
  QStringList warnings;
  g_warnings = &warnings;
  const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
  {
    Bench bench;
    QVERIFY(bench.open());
    // Two timers: each one closes the shutter when it fires.
    bench.control.shutterOpen(20);
    bench.control.shutterOpen(40);
    TRY_COMPARE(received(bench.lamp), QStringLiteral("CNT1\rS1\rS1\rS0\rS0\r"));
  }
  qInstallMessageHandler(previous);
  g_warnings = nullptr;
  QCOMPARE(warnings, QStringList());  // no port use from another thread
}

void TestLC8Control::destructionCancelsShutterTimer() {
  sim::SimLamp lamp(silent());
  QVERIFY(lamp.start());
  auto control = std::make_unique<LC8Control>();
  control->openPort(QString::fromStdString(lamp.path()));
  QVERIFY(control->isOpen());
  control->shutterOpen(20);
  control.reset();  // closes without handing back to the front panel
  QTest::qWait(100);
  QCOMPARE(received(lamp), QStringLiteral("CNT1\rS1\r"));
}

void TestLC8Control::vanishedPeerClosesThePort() {
  auto lamp = std::make_unique<sim::SimLamp>();
  QVERIFY(lamp->start());
  LC8Control control;
  Recorder recorder(&control);
  control.openPort(QString::fromStdString(lamp->path()));
  TRY_COMPARE(recorder.events, QStringList{"connected"});
  lamp.reset();  // the lamp is unplugged
  TRY_VERIFY(!control.isOpen());
  {
    // Every close that finds the port closed says so; other commands do not.
    StderrCapture err;
    control.shutterClose();
    control.lampOff();
    control.shutterClose();
    QCOMPARE(err.finish(), kShutterWarning + kShutterWarning);
  }

  // Plugged in again (a new terminal): the port button works as before.
  sim::SimLamp again;
  QVERIFY(again.start());
  control.closePort();
  control.openPort(QString::fromStdString(again.path()));
  QVERIFY(control.isOpen());
  TRY_COMPARE(recorder.events, (QStringList{"connected", "connected"}));
}

// A lamp that stops reading until the system's buffer towards it is full:
// the command that cannot go waits (bounded), the port stays open, and the
// lamp gets it when it reads again, before any later command. An "S1OK"
// waiting in the port meanwhile is not handled inside the command.
void TestLC8Control::stalledLampGetsCommandsInOrder() {
  Bench bench;
  QVERIFY(bench.open());
  TRY_COMPARE(received(bench.lamp), QStringLiteral("CNT1\r"));
  bench.lamp.setReading(false);
  QVERIFY(bench.lamp.fillTowardsLamp() > 0);
  {
    StderrCapture err;
    bench.control.shutterClose();
    QVERIFY(bench.control.isOpen());
    bench.control.lampOn();                   // behind it
    QCOMPARE(err.finish(), kShutterWarning);  // once, for the close only
  }
  QVERIFY(bench.control.isOpen());
  QTest::qWait(50);  // the event loop runs while the lamp still does not read
  QVERIFY(bench.control.isOpen());
  QCOMPARE(receivedCommands(bench.lamp), QStringLiteral("CNT1\r"));
  bench.lamp.setReading(true);
  TRY_COMPARE(receivedCommands(bench.lamp), QStringLiteral("CNT1\rS0\rL1\r"));
  bench.control.lampOff();
  TRY_COMPARE(receivedCommands(bench.lamp), QStringLiteral("CNT1\rS0\rL1\rL0\r"));
  QVERIFY(bench.control.isOpen());
}

// A lamp that is unplugged while its buffer is full is told apart from one
// that only stopped reading: the close finds the hang-up at once, the port
// is closed before the event loop runs again, and the close is reported.
void TestLC8Control::unpluggedWhileStalledClosesAtOnce() {
  auto lamp = std::make_unique<sim::SimLamp>(silent());
  QVERIFY(lamp->start());
  LC8Control control;
  control.openPort(QString::fromStdString(lamp->path()));
  QVERIFY(control.isOpen());
  TRY_COMPARE(received(*lamp), QStringLiteral("CNT1\r"));
  lamp->setReading(false);
  QVERIFY(lamp->fillTowardsLamp() > 0);
  lamp.reset();
  StderrCapture err;
  control.shutterClose();
  QVERIFY(!control.isOpen());
  QCOMPARE(err.finish(), kShutterWarning);
}

// A reply already waiting in the port is handled once the event loop runs
// again, never inside a command that waits for a stalled lamp.
void TestLC8Control::noReplyIsHandledInsideACommand() {
  Bench bench;
  QVERIFY(bench.open());
  bool inCommand = false;
  int handledInside = 0;
  connect(&bench.control, &LC8Control::signalShutterOpen, &bench.recorder,
          [&] { handledInside += inCommand ? 1 : 0; });
  TRY_COMPARE(received(bench.lamp), QStringLiteral("CNT1\r"));
  bench.lamp.setReading(false);
  QVERIFY(bench.lamp.fillTowardsLamp() > 0);
  QVERIFY(bench.lamp.send("S1OK\r"));
  // With the system: the lamp's thread writes it at once; no event loop runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    StderrCapture err;
    inCommand = true;
    bench.control.shutterClose();  // waits for the lamp, in vain
    inCommand = false;
  }
  QCOMPARE(handledInside, 0);
  QVERIFY(bench.recorder.events.isEmpty());
  TRY_COMPARE(bench.recorder.events, QStringList{"shutterOpen"});
  bench.lamp.setReading(true);
  TRY_COMPARE(receivedCommands(bench.lamp), QStringLiteral("CNT1\rS0\r"));
}

// A reply handler that runs an event loop of its own (a dialog, a wait):
// a reply arriving meanwhile is buffered by the port without a further
// notice, and is handled when the handler returns.
void TestLC8Control::handlerWithEventLoopMissesNoReply() {
  Bench bench;
  QVERIFY(bench.open());
  connect(&bench.control, &LC8Control::signalLampOn, &bench.recorder, [&] {
    QVERIFY(bench.lamp.send("L0OK\r"));
    QTest::qWait(100);
  });
  QVERIFY(bench.lamp.send("L1OK\r"));
  TRY_COMPARE(bench.recorder.events, (QStringList{"lampOn", "lampOff"}));
}

void TestLC8Control::dialogueWithSimulatedLamp() {
  sim::SimLamp::Config config;
  config.intensity = 98;
  config.rampIntervalMs = 1;
  Bench bench(config, [](sim::SimLamp &lamp, std::mutex &mutex, QStringList &log) {
    lamp.setLogSink([&](const std::string &line) {
      std::lock_guard<std::mutex> lock(mutex);
      log << QString::fromStdString(line);
    });
  });
  QVERIFY(bench.open());
  TRY_COMPARE(bench.recorder.events, QStringList{"connected"});
  {
    std::lock_guard<std::mutex> lock(bench.logMutex);
    QVERIFY(bench.lampLog.contains(QStringLiteral("received \"CNT1\"")));
  }
  bench.control.queryIntensity();
  TRY_COMPARE(bench.recorder.events, (QStringList{"connected", "intensity 98"}));

  // Button held: the lamp ramps and stops at 100; on release the controller
  // asks for the intensity by itself.
  bench.control.intensityUp();
  TRY_COMPARE(bench.lamp.intensity(), 100);
  bench.control.intensityStop();
  TRY_COMPARE(bench.recorder.events, (QStringList{"connected", "intensity 98", "intensity 100"}));

  bench.control.shutterOpen();
  TRY_COMPARE(bench.recorder.events.last(), QStringLiteral("shutterOpen"));
  QVERIFY(bench.lamp.shutterOpen());
  bench.control.closePort();
  TRY_VERIFY(!bench.lamp.remote());
  QCOMPARE(bench.lamp.commands(),
           (std::vector<std::string>{"CNT1", "INTQ", "INT1", "INT0", "INTQ", "S1", "CNT0"}));
}

void TestLC8Control::metaObjectOrder() {
  const QStringList expected = {
      "signalConnected()",
      "signalDisconnected()",
      "signalShutterTime(double)",
      "signalIntensity(int)",
      "signalLampOn()",
      "signalLampOff()",
      "signalLampStable()",
      "signalShutterOpen()",
      "signalShutterClose()",
      "signalError(LC8Control::LC8ControlError)",
      "frontPanelControl()",
      "commandControl()",
      "lampOn()",
      "lampOff()",
      "shutterOpen(int)",
      "shutterOpen()",
      "shutterClose()",
      "intensityUp()",
      "intensityDown()",
      "intensityStop()",
      "queryIntensity()",
      "slotReadSerialPort()",
  };
  const QMetaObject &meta = LC8Control::staticMetaObject;
  QCOMPARE(meta.className(), "LC8Control");
  QStringList actual;
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    actual << QString::fromLatin1(meta.method(i).methodSignature());
  }
  QCOMPARE(actual, expected);
  QCOMPARE(meta.method(meta.methodOffset() + 21).access(), QMetaMethod::Private);
}
