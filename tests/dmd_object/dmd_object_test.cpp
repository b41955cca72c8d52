// The DMD object against the simulated board: the frame list and its mirrored
// copies, the run's set-up, the order of the frames shown, the display timer
// and its cancellation, and a run without a board.
#include <glog/logging.h>
#include <sys/resource.h>

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "board/fpga.h"
#include "dmd.h"
#include "dmd_fixture.h"
#include "test_time.h"
#include "timer_thread_hold.h"

using namespace dmdtest;
using Ms = std::chrono::milliseconds;
using testtime::guardMs;

namespace {

// An image whose mirrored forms all differ from it and from each other.
QImage asymmetricMask() {
  QImage image(16, 8, QImage::Format_RGB32);
  image.fill(Qt::black);
  image.setPixel(1, 0, qRgb(255, 255, 255));
  image.setPixel(0, 0, qRgb(255, 255, 255));
  image.setPixel(0, 1, qRgb(255, 255, 255));
  return image;
}

// An 8-bit run-length BMP of 62 bytes that claims width x height pixels: a
// decode would fill them all.
QByteArray rleClaim(qint32 width, qint32 height) {
  QByteArray b;
  QDataStream out(&b, QIODevice::WriteOnly);
  out.setByteOrder(QDataStream::LittleEndian);
  out.writeRawData("BM", 2);
  out << quint32(62) << quint32(0) << quint32(58) << quint32(40) << width << height << quint16(1)
      << quint16(8) << quint32(1) << quint32(4) << quint32(0) << quint32(0) << quint32(1)
      << quint32(0) << quint32(0) << quint8(0) << quint8(0) << quint8(0) << quint8(1);
  return b;
}

QByteArray fileBytes(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Exposures of the recorded display: from each trigger that showed a mask
// (odd frame) to the next trigger.
std::vector<Ms> exposures(const sim::DisplayModel &model) {
  std::vector<Ms> out;
  const std::vector<sim::DisplayEvent> events = model.events();
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    if (events[i].kind == sim::DisplayEvent::Trigger && events[i].frame % 2 == 1 &&
        events[i + 1].kind == sim::DisplayEvent::Trigger)
      out.push_back(std::chrono::duration_cast<Ms>(events[i + 1].at - events[i].at));
  }
  return out;
}

// Log records with the thread that wrote each one.
class ThreadLog : public google::LogSink {
 public:
  struct Record {
    std::string text;
    std::thread::id thread;
    bool operator==(const Record &o) const { return text == o.text && thread == o.thread; }
  };
  ThreadLog() { google::AddLogSink(this); }
  ~ThreadLog() override { google::RemoveLogSink(this); }
  void send(google::LogSeverity, const char *, const char *, int, const google::LogMessageTime &,
            const char *message, size_t length) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back({std::string(message, length), std::this_thread::get_id()});
  }
  std::vector<Record> records() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Record> m_records;
};

// What standard output (redirected to a file by StdoutCapture) holds now.
std::string stdoutSoFar() {
  std::fflush(stdout);
  std::ifstream in("/proc/self/fd/1", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Ends a connection to a lambda that refers to the test's locals.
struct ScopedConnection {
  ScopedConnection(QMetaObject::Connection c) : connection(c) {}
  ~ScopedConnection() { QObject::disconnect(connection); }
  QMetaObject::Connection connection;
};

}  // namespace

class DmdObjectTest : public QObject {
  Q_OBJECT

  // The display time of a mask whose timer a test cancels.
  static constexpr int kPendingMs = 20;

 private slots:
  void initTestCase() {
    writeBlackFrame();
    QDir().mkpath("masks");
    QDir().mkpath("masks.v2");
    for (const char *name : {"masks/a.bmp", "masks/b.bmp", "masks/plain", "masks.v2/plain",
                             "masks/\u00e9t\u00e9 \u20ac.bmp"}) {
      QVERIFY(asymmetricMask().save(QString::fromUtf8(name), "BMP"));
    }
    m_board = useBoard();
    m_dmd = std::make_unique<DMD>(QString(), nullptr);
    QCOMPARE(m_dmd->adapter().deviceOpen(), 1);
  }

  // One object for the whole test: opening the board takes seconds (its
  // memory module is read over I2C with fixed pauses). The tests that destroy
  // it or take the board away come last.
  void cleanup() {
    if (m_dmd) m_dmd->stopSequence();
    if (m_board) {
      m_board->clearFaults();
      display(m_board)->clearEvents();
    }
  }

  void mirroredPath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mirrored");
    QTest::newRow("extension") << "masks/a.bmp"
                               << "masks/a_mirrored.bmp";
    QTest::newRow("last dot") << "./m/a.b.bmp"
                              << "./m/a.b_mirrored.bmp";
    QTest::newRow("no dot") << "mask"
                            << "mask_mirrored";
    QTest::newRow("dot in a folder only") << "./masks.v2/plain"
                                          << "./masks.v2/plain_mirrored";
    QTest::newRow("windows folder") << "C:\\x.y\\plain"
                                    << "C:\\x.y\\plain_mirrored";
    QTest::newRow("hidden name") << "/tmp/.mask"
                                 << "/tmp/_mirrored.mask";
    QTest::newRow("outside latin-1") << QString::fromUtf8("\u20ac/\u20ac.bmp")
                                     << QString::fromUtf8("\u20ac/\u20ac_mirrored.bmp");
  }
  void mirroredPath() {
    QFETCH(QString, path);
    QFETCH(QString, mirrored);
    QCOMPARE(DMD::mirroredPath(path), mirrored);
  }

  void frameList_data() {
    QTest::addColumn<QStringList>("masks");
    QTest::addColumn<bool>("nsFlip");
    QTest::addColumn<bool>("weFlip");
    QTest::addColumn<QStringList>("expected");
    const QString black = "./allblack.bmp";
    QTest::newRow("two masks, no flip")
        << QStringList{"masks/a.bmp", "masks/b.bmp"} << false << false
        << QStringList{"masks/a.bmp", black, "masks/b.bmp", black};
    QTest::newRow("ns flip") << QStringList{"masks/a.bmp", "masks/b.bmp"} << true << false
                             << QStringList{"masks/a_mirrored.bmp", black, "masks/b_mirrored.bmp",
                                            black};
    QTest::newRow("we flip") << QStringList{"masks/a.bmp"} << false << true
                             << QStringList{"masks/a_mirrored.bmp", black};
    QTest::newRow("both flips") << QStringList{"masks/a.bmp"} << true << true
                                << QStringList{"masks/a_mirrored.bmp", black};
    QTest::newRow("no extension") << QStringList{"masks/plain"} << true << false
                                  << QStringList{"masks/plain_mirrored", black};
    QTest::newRow("dot in the folder") << QStringList{"masks.v2/plain"} << false << true
                                       << QStringList{"masks.v2/plain_mirrored", black};
    QTest::newRow("name outside latin-1")
        << QStringList{QString::fromUtf8("masks/\u00e9t\u00e9 \u20ac.bmp")} << true << false
        << QStringList{QString::fromUtf8("masks/\u00e9t\u00e9 \u20ac_mirrored.bmp"), black};
  }
  void frameList() {
    QFETCH(QStringList, masks);
    QFETCH(bool, nsFlip);
    QFETCH(bool, weFlip);
    QFETCH(QStringList, expected);
    std::vector<QByteArray> before;
    for (const QString &m : masks) before.push_back(fileBytes(m));

    QCOMPARE(m_dmd->loadMasks(masks, nsFlip, weFlip), 0);

    std::vector<std::string> want;
    for (const QString &p : expected) want.push_back(QFile::encodeName(p).toStdString());
    QCOMPARE(m_dmd->adapter().imageFiles(), want);
    for (int i = 0; i < masks.size(); ++i) {
      // The mask itself is never written.
      QCOMPARE(fileBytes(masks[i]), before[static_cast<std::size_t>(i)]);
      if (!nsFlip && !weFlip) continue;
      const QImage copy = QImage(expected[2 * i]).convertToFormat(QImage::Format_RGB32);
      QVERIFY2(!copy.isNull(), "the mirrored copy is beside the mask");
      QCOMPARE(copy, asymmetricMask().mirrored(weFlip, nsFlip));
    }
  }

  // A flipped run that cannot write the mask's copy this time (the mask
  // refused by the image decoder, not an image, gone, or the folder full) must
  // not download the copy an earlier run left: " error! " and a black frame
  // in the mask's slot. The earlier copy stays whole and no temporary file
  // is left beside it.
  void unwrittenCopyIsNeverDownloaded_data() {
    QTest::addColumn<QByteArray>("mask");  // its bytes in the second run; empty: no file
    QTest::addColumn<bool>("folderFull");
    QImage big(1920, 1080, QImage::Format_RGB32);
    big.fill(Qt::white);
    QByteArray bigBmp;
    QBuffer buffer(&bigBmp);
    buffer.open(QIODevice::WriteOnly);
    big.save(&buffer, "BMP");
    QTest::newRow("refused") << rleClaim(16384, 16384) << false;
    QTest::newRow("not an image") << QByteArray("not an image\n") << false;
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("save fails") << bigBmp << true;
  }
  void unwrittenCopyIsNeverDownloaded() {
    QFETCH(QByteArray, mask);
    QFETCH(bool, folderFull);
    const QString path = "stale/m.bmp", copy = "stale/m_mirrored.bmp";
    QDir("stale").removeRecursively();
    QVERIFY(QDir().mkpath("stale"));
    QVERIFY(asymmetricMask().save(path, "BMP"));
    constexpr std::size_t F = 276480;  // one padded plane of the 1920 x 1080 DMD
    const auto slot = [&](int i) {
      std::vector<std::uint8_t> bytes(F);
      sim::fpgaModel(*m_board)->memory().read(std::uint64_t(i) * F, bytes.data(), F);
      return bytes;
    };
    const auto black = [](const std::vector<std::uint8_t> &b) {
      return std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0; });
    };

    // The earlier run, whose copy shows on the board.
    QCOMPARE(m_dmd->loadMasks({path}, true, false), 0);
    QCOMPARE(m_dmd->prepareSequence(), 1);
    QVERIFY(!black(slot(1)));
    m_dmd->stopSequence();
    const QByteArray earlier = fileBytes(copy);
    QVERIFY(!earlier.isEmpty());

    QFile::remove(path);
    if (!mask.isEmpty()) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QCOMPARE(file.write(mask), qint64(mask.size()));
    }
    {
      // Past 1 MiB every write of the process fails, as on a full disk: the
      // copy of the new mask (6 MB) is cut off midway.
      rlimit saved{};
      void (*savedSignal)(int) = SIG_DFL;
      if (folderFull) {
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        savedSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit full = saved;
        full.rlim_cur = 1 << 20;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &full), 0);
      }
      const int result = m_dmd->loadMasks({path}, true, false);
      if (folderFull) {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedSignal);
      }
      QCOMPARE(result, 0);
    }
    QCOMPARE(m_dmd->adapter().imageFiles(), (std::vector<std::string>{"", "./allblack.bmp"}));
    QCOMPARE(fileBytes(copy), earlier);
    QStringList left = QDir("stale").entryList(QDir::Files | QDir::Hidden);
    left.removeAll("m.bmp");
    QCOMPARE(left, QStringList{"m_mirrored.bmp"});

    StdoutCapture out;
    QCOMPARE(m_dmd->prepareSequence(), 1);
    const std::string text = out.finish();
    QCOMPARE(m_dmd->adapter().imageCount(), 2);
    std::size_t errors = 0;
    for (std::size_t at = text.find(" error! "); at != std::string::npos;
         at = text.find(" error! ", at + 1))
      ++errors;
    QCOMPARE(errors, std::size_t{1});
    QVERIFY(black(slot(1)));
  }

  void emptyListRefused() {
    QCOMPARE(m_dmd->loadMasks({"masks/a.bmp"}, false, false), 0);
    QCOMPARE(m_dmd->loadMasks({}, true, true), -1);
    QCOMPARE(m_dmd->adapter().imageFiles(),
             (std::vector<std::string>{"masks/a.bmp", "./allblack.bmp"}));
  }

  // The run's set-up, then masks shown in the order M1, black, M2, black,
  // M1, ...; each signal follows the advance to the black frame.
  void runShowsMasksInOrder() {
    auto model = display(m_board);
    QCOMPARE(m_dmd->loadMasks({"masks/a.bmp", "masks/b.bmp"}, false, false), 0);
    QCOMPARE(m_dmd->prepareSequence(), 1);
    QVERIFY(model->running());
    QCOMPARE(model->frameCount(), 5);  // the prelude, two masks, two black frames
    QCOMPARE(m_dmd->adapter().imageCount(), 4);

    std::vector<int> shownAtSignal;
    const ScopedConnection connection = connect(
        m_dmd.get(), &DMD::signalDMDCleared, this,
        [&] { shownAtSignal.push_back(model->currentFrame()); }, Qt::DirectConnection);
    QSignalSpy spy(m_dmd.get(), &DMD::signalDMDCleared);
    const int kMs = 10;
    for (int i = 1; i <= 5; ++i) {
      QCOMPARE(m_dmd->showNextMask(kMs), 0);
      QVERIFY(spy.count() == i || spy.wait(guardMs(5000)));
      QCOMPARE(spy.count(), i);
    }
    // The first advance of a run sends two triggers: the prelude, then mask 1.
    QCOMPARE(triggeredFrames(*model), (std::vector<int>{0, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2}));
    QCOMPARE(shownAtSignal, (std::vector<int>{2, 4, 2, 4, 2}));
    for (Ms exposure : exposures(*model)) QVERIFY(exposure >= Ms(kMs));  // never early

    QCOMPARE(m_dmd->stopSequence(), 0);
    QVERIFY(!model->running());
    QVERIFY(!m_dmd->adapter().imagesDownloaded());
  }

  // Without a readable black frame the download goes on, each black frame
  // all zero, and standard output keeps its " error! " marks; one line per
  // download on standard error names the file, the folder and the reason.
  void unreadBlackFrameIsToldOncePerDownload() {
    const std::string folder = std::filesystem::current_path().string();
    const std::string tail =
        "), so each mask was followed by an all-zero frame; make it with \"sh "
        "resources/make_allblack.sh allblack.bmp\" or copy the installed "
        "share/trelvane/allblack.bmp there (README.md, \"Files the program reads and "
        "writes\")\n";
    const struct {
      const char *contents;  // null: no file
      std::string line;
    } cases[] = {
        {nullptr, "Trelvane: the black frame ./allblack.bmp in " + folder +
                      " could not be read (No such file or directory" + tail},
        {"not a bitmap", "Trelvane: the black frame ./allblack.bmp in " + folder +
                             " could not be read (not an image the library reads" + tail},
    };
    for (const auto &c : cases) {
      QFile::remove("allblack.bmp");
      if (c.contents) std::ofstream("allblack.bmp") << c.contents;
      for (int download = 0; download < 2; ++download) {
        QCOMPARE(m_dmd->loadMasks({"masks/a.bmp", "masks/b.bmp"}, false, false), 0);
        StdoutCapture out;
        StderrCapture err;
        QCOMPARE(m_dmd->prepareSequence(), 1);
        const std::string errText = err.finish().toStdString();
        const std::string outText = out.finish();
        QCOMPARE(m_dmd->adapter().imageCount(), 4);
        QCOMPARE(errText, c.line);
        std::size_t marks = 0;
        for (std::size_t at = 0; (at = outText.find(" error! ", at)) != std::string::npos; ++at)
          ++marks;
        QCOMPARE(marks, std::size_t{2});
        QCOMPARE(m_dmd->stopSequence(), 0);
      }
    }
    writeBlackFrame();
    m_dmd->loadMasks({"masks/a.bmp", "masks/b.bmp"}, false, false);
    StderrCapture err;
    QCOMPARE(m_dmd->prepareSequence(), 1);
    QCOMPARE(err.finish(), QString());
  }

  // The end of a display is told once the timer's thread has written the
  // black frame's texts: when the signal is delivered, standard output and
  // the log hold them, and every trigger's record comes from the thread that
  // triggered (mask 1 the GUI thread, the black frame the timer's).
  void blackFrameTextsComeBeforeTheSignal() {
    m_dmd->loadMasks({"masks/a.bmp", "masks/b.bmp"}, false, false);
    QCOMPARE(m_dmd->prepareSequence(), 1);
    using Record = ThreadLog::Record;
    const std::thread::id gui = std::this_thread::get_id();
    ThreadLog log;
    StdoutCapture capture;
    std::string printed;
    std::vector<Record> logged;
    std::thread::id timer;
    const ScopedConnection connection = connect(
        m_dmd.get(), &DMD::signalDMDCleared, this,
        [&] {
          printed = stdoutSoFar();
          logged = log.records();
          timer = std::this_thread::get_id();
        },
        Qt::DirectConnection);
    QSignalSpy spy(m_dmd.get(), &DMD::signalDMDCleared);
    QCOMPARE(m_dmd->showNextMask(5), 0);
    QVERIFY(spy.wait(guardMs(5000)));
    capture.finish();
    QVERIFY(timer != gui);
    QCOMPARE(printed, std::string("  TriSingle 1 ;  Slept for 6 ms .  TriSingle 2 ; \n"
                                  "  TriSingle ; \n"));
    QVERIFY((logged == std::vector<Record>{{"TriSingle  1  ; ", gui},
                                           {"TriSingle 2 ;\n ", gui},
                                           {"TriSingle ; ", timer}}));
  }

  void nonPositiveTimeArmsNothing_data() {
    QTest::addColumn<int>("ms");
    QTest::newRow("0") << 0;
    QTest::newRow("-1") << -1;
  }
  void nonPositiveTimeArmsNothing() {
    QFETCH(int, ms);
    auto model = display(m_board);
    m_dmd->loadMasks({"masks/a.bmp", "masks/b.bmp"}, false, false);
    m_dmd->prepareSequence();
    QSignalSpy spy(m_dmd.get(), &DMD::signalDMDCleared);
    QCOMPARE(m_dmd->showNextMask(ms), 0);
    QCOMPARE(triggeredFrames(*model), (std::vector<int>{0, 1}));
    QCOMPARE(m_dmd->showNextMask(ms), 0);
    QCOMPARE(triggeredFrames(*model), (std::vector<int>{0, 1, 2}));
    QVERIFY(!spy.wait(100));
  }

  // Stop and abort with a timer pending: it never fires. Only abort disarms:
  // a later end of an interval still reports after a stop, not after an abort.
  // The timer thread is held meanwhile, so the timer is still pending at the
  // stop however slowly the test runs; once every timer due by the mask's end
  // has had its turn, nothing may have been shown or reported.
  void cancelPendingTimer_data() {
    QTest::addColumn<bool>("abort");
    QTest::newRow("abortSequence") << true;
    QTest::newRow("stopSequence") << false;
  }
  void cancelPendingTimer() {
    QFETCH(bool, abort);
    auto model = display(m_board);
    m_dmd->loadMasks({"masks/a.bmp", "masks/b.bmp"}, false, false);
    m_dmd->prepareSequence();
    QSignalSpy spy(m_dmd.get(), &DMD::signalDMDCleared);
    {
      testtime::TimerThreadHold hold;
      QVERIFY(hold.held());
      m_dmd->showNextMask(kPendingMs);
      const auto due = std::chrono::steady_clock::now() + Ms(kPendingMs + 1);
      QCOMPARE(abort ? m_dmd->abortSequence() : m_dmd->stopSequence(), 0);
      QVERIFY(!model->running());
      const std::size_t recorded = model->events().size();
      hold.release();
      QVERIFY(testtime::drainTimersUntil(due));
      QCoreApplication::processEvents();
      QCOMPARE(spy.count(), 0);
      QCOMPARE(model->events().size(), recorded);  // the timer advanced nothing
    }

    m_dmd->onClearTimer();
    QCOMPARE(spy.count(), abort ? 0 : 1);
  }

  // A second timed mask before the first one's end: the stop cancels both.
  void stopCancelsEveryPendingTimer() {
    auto model = display(m_board);
    m_dmd->loadMasks({"masks/a.bmp", "masks/b.bmp"}, false, false);
    m_dmd->prepareSequence();
    QSignalSpy spy(m_dmd.get(), &DMD::signalDMDCleared);
    testtime::TimerThreadHold hold;
    QVERIFY(hold.held());
    m_dmd->showNextMask(kPendingMs);
    m_dmd->showNextMask(kPendingMs);
    const auto due = std::chrono::steady_clock::now() + Ms(kPendingMs + 1);
    QCOMPARE(m_dmd->stopSequence(), 0);
    const std::size_t recorded = model->events().size();
    hold.release();
    QVERIFY(testtime::drainTimersUntil(due));
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 0);
    QCOMPARE(model->events().size(), recorded);
  }

  // Abort while the timer's callback is inside the adapter: abort waits for it
  // (without holding the adapter, which the callback needs), the callback's
  // advance lands before the stop, and nothing is reported once abort returns.
  void abortWaitsForRunningCallback() {
    auto model = display(m_board);
    m_dmd->loadMasks({"masks/a.bmp", "masks/b.bmp"}, false, false);
    m_dmd->prepareSequence();
    m_dmd->showNextMask(0);

    std::mutex mutex;
    std::condition_variable cv;
    bool inCallback = false, release = false;
    const std::thread::id testThread = std::this_thread::get_id();
    m_board->onRegisterWrite(ZEL_REG_TRIGGER_SINGLE, [&](sim::Board &board, uint32_t, uint32_t) {
      sim::displayModel(board)->triggered();
      if (std::this_thread::get_id() == testThread) return;
      std::unique_lock<std::mutex> lock(mutex);
      inCallback = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
    std::atomic<bool> returned{false};
    std::atomic<int> late{0};
    const ScopedConnection connection = connect(
        m_dmd.get(), &DMD::signalDMDCleared, this, [&] { late += returned ? 1 : 0; },
        Qt::DirectConnection);
    m_dmd->showNextMask(5);
    {
      std::unique_lock<std::mutex> lock(mutex);
      QVERIFY(cv.wait_for(lock, Ms(guardMs(5000)), [&] { return inCallback; }));
    }
    std::thread releaser([&] {
      std::this_thread::sleep_for(Ms(50));
      std::lock_guard<std::mutex> lock(mutex);
      release = true;
      cv.notify_all();
    });
    m_dmd->abortSequence();
    returned = true;
    releaser.join();

    const std::vector<sim::DisplayEvent> events = model->events();
    QCOMPARE(events.back().kind, sim::DisplayEvent::Stop);
    QCOMPARE(events[events.size() - 2].kind, sim::DisplayEvent::Trigger);
    QTest::qWait(50);
    QCOMPARE(late.load(), 0);
    m_board->onRegisterWrite(ZEL_REG_TRIGGER_SINGLE, [](sim::Board &board, uint32_t, uint32_t) {
      sim::displayModel(board)->triggered();
    });
  }

  void failedDownloadStartsNothing() {
    m_dmd->loadMasks({"masks/a.bmp"}, false, false);
    sim::Fault fault;
    fault.endpoint = sim::kDataOutEndpoint;
    fault.persistent = true;
    m_board->injectFault(fault);
    QCOMPARE(m_dmd->prepareSequence(), 1);
    QCOMPARE(countEvents(*display(m_board), sim::DisplayEvent::Start), 0);
  }

  void refusedTriggerExtensionStartsNothing() {
    m_dmd->loadMasks({"masks/a.bmp"}, false, false);
    // The trigger extension's first access is a read of its delay register:
    // from there on every register packet fails.
    m_board->onRegisterRead(ZEL_REG_TRIGGER_EXT_DELAY,
                            [](sim::Board &board, uint32_t, uint32_t stored) {
                              sim::Fault fault;
                              fault.endpoint = sim::kRegisterOutEndpoint;
                              fault.persistent = true;
                              board.injectFault(fault);
                              return stored;
                            });
    QCOMPARE(m_dmd->prepareSequence(), -1);
    QCOMPARE(countEvents(*display(m_board), sim::DisplayEvent::Start), 0);
    m_board->onRegisterRead(ZEL_REG_TRIGGER_EXT_DELAY,
                            [](sim::Board &, uint32_t, uint32_t stored) { return stored; });
  }

  // Abort just after a long adapter operation of the GUI thread during which
  // the timer fired: its callback waits for the adapter while abort waits for
  // the callback. Abort must not take the adapter first, or neither returns.
  void abortWhileCallbackWaitsForAdapter() {
    auto model = display(m_board);
    m_dmd->loadMasks({"masks/a.bmp", "masks/b.bmp"}, false, false);
    m_dmd->prepareSequence();
    m_dmd->showNextMask(0);

    const std::thread::id testThread = std::this_thread::get_id();
    std::atomic<bool> slow{false};
    m_board->onRegisterWrite(ZEL_REG_TRIGGER_SINGLE, [&](sim::Board &board, uint32_t, uint32_t) {
      sim::displayModel(board)->triggered();
      if (slow && std::this_thread::get_id() == testThread) std::this_thread::sleep_for(Ms(40));
    });
    std::atomic<bool> returned{false};
    std::atomic<int> late{0};
    const ScopedConnection connection = connect(
        m_dmd.get(), &DMD::signalDMDCleared, this, [&] { late += returned ? 1 : 0; },
        Qt::DirectConnection);
    m_dmd->showNextMask(5);
    slow = true;
    m_dmd->showNextMask(0);  // the timer fires meanwhile
    m_dmd->abortSequence();
    returned = true;

    // The mask, the slow advance, the callback's advance, the stop.
    QCOMPARE(triggeredFrames(*model), (std::vector<int>{0, 1, 2, 3, 4}));
    QCOMPARE(model->events().back().kind, sim::DisplayEvent::Stop);
    QTest::qWait(20);
    QCOMPARE(late.load(), 0);
    m_board->onRegisterWrite(ZEL_REG_TRIGGER_SINGLE, [](sim::Board &board, uint32_t, uint32_t) {
      sim::displayModel(board)->triggered();
    });
  }

  void destructionCancelsPendingTimer() {
    m_dmd->loadMasks({"masks/a.bmp", "masks/b.bmp"}, false, false);
    m_dmd->prepareSequence();
    const auto triggers = [&] {
      int n = 0;
      for (const sim::RegisterAccess &a : m_board->registerLog())
        n += a.write && a.reg == ZEL_REG_TRIGGER_SINGLE ? 1 : 0;
      return n;
    };
    testtime::TimerThreadHold hold;
    QVERIFY(hold.held());
    m_dmd->showNextMask(kPendingMs);
    const auto due = std::chrono::steady_clock::now() + Ms(kPendingMs + 1);
    const int before = triggers();
    m_dmd.reset();
    hold.release();
    QVERIFY(testtime::drainTimersUntil(due));
    QCOMPARE(triggers(), before);
    QVERIFY(display(m_board)->running());  // the display is left as it was
  }

  // Without a board: the warning box once, on the given parent; then a run
  // whose every step the adapter refuses, which still reports each interval
  // after its time.
  void runWithoutBoard() {
    m_dmd.reset();
    sim::Bus::instance().clear();
    m_board.reset();
    QWidget window;
    WarningBoxCloser closer;
    DMD dmd(QStringLiteral("{id}"), &window);
    QCOMPARE(closer.seen().size(), std::size_t{1});
    QCOMPARE(closer.seen()[0].title, QStringLiteral("ZEL_ADAPTER"));
    QCOMPARE(closer.seen()[0].text, QStringLiteral("OpenDev FAIL"));
    QCOMPARE(closer.seen()[0].parent, &window);
    QCOMPARE(dmd.parent(), &window);

    QSignalSpy spy(&dmd, &DMD::signalDMDCleared);
    StdoutCapture out;
    QCOMPARE(dmd.loadMasks({"masks/a.bmp", "masks/b.bmp"}, false, false), 0);
    QCOMPARE(dmd.prepareSequence(), 1);
    for (int i = 1; i <= 2; ++i) {
      QElapsedTimer elapsed;
      elapsed.start();
      QCOMPARE(static_cast<ZelResult>(dmd.showNextMask(20)), ZEL_E_FAIL);
      QVERIFY(spy.wait(guardMs(5000)));
      QVERIFY(elapsed.elapsed() >= 20);
      QCOMPARE(spy.count(), i);
    }
    QCOMPARE(dmd.stopSequence(), 0);
    const std::string text = out.finish();
    QVERIFY(text.find("Please open the device first") != std::string::npos);
    QCOMPARE(closer.seen().size(), std::size_t{1});
  }

 private:
  std::shared_ptr<sim::Board> m_board;
  std::unique_ptr<DMD> m_dmd;
};

QTEST_MAIN(DmdObjectTest)
#include "dmd_object_test.moc"
