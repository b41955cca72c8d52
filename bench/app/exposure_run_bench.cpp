// The exposure run on the simulated bench (simulated board, stand-in stage
// library, simulated lamp on a pseudo-terminal), driven through the real
// window, in fresh processes, so that the first run of each is a cold one as
// an operator meets it after start:
//   1. set-up: from the lamp's shutter confirmation to mask 1 on the DMD,
//      beside the sum of the fixed pauses that the board protocol mandates
//      on that road; our overhead is the rest, as a share of the pauses;
//      the first run of a process apart from the later ones;
//   2. exposure error: from the trigger of a mask to that of the black frame
//      after it, less the display time; the first mask of a process apart;
//   3. dark time: from the black frame after one mask to the next mask,
//      less the stage move in between (median and p99 over every gap), and
//      its first stretch, from the black frame to the run's next stage call.
// Two cases: the demo's (a blank board that gets its firmware at start) and
// a programmed board; both with 1-bit 1024 x 768 masks on the 1920 x 1080 DMD.
// Run from the build tree:
//   build/bin/bench_exposure_run [runs] [--processes N] [--ms MS] [--flip]
// (runs per process, default 3; fresh processes per case, default 3; display
// time of both masks, default 5 ms; --flip sets "NS Flip", so the set-up
// includes writing the two mirrored copies beside the masks, in the folder
// of TMPDIR).

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench_args.h"
#include "board/bus.h"
#include "board/display.h"
#include "dmd.h"
#include "self_path.h"
#include "sim_lamp.h"
#include "trelvane.h"
#include "window_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t nsOf(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Fixed pauses between the shutter confirmation and mask 1 for the run's
// set-up of two masks (five frames on the board), in milliseconds.
double protocolPausesMs();

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
  return v[i];
}

// The stage library is found through the library path, which the dynamic
// loader reads at start: set it and start again.
void ensureLibraryPath(char **argv) {
  const QString lib = QDir(QFileInfo("/proc/self/exe").canonicalPath() + "/../lib").canonicalPath();
  const QByteArray current = qgetenv("LD_LIBRARY_PATH");
  if (current.split(':').contains(lib.toLocal8Bit())) return;
  qputenv("LD_LIBRARY_PATH", lib.toLocal8Bit() + (current.isEmpty() ? "" : ":" + current));
  execv("/proc/self/exe", argv);
}

const char *const kCases[] = {"blank", "programmed", nullptr};

// The two masks of the demo, white on black: a square and a ring.
void saveMasks() {
  QImage square(1024, 768, QImage::Format_RGB32);
  square.fill(Qt::black);
  QImage ring = square;
  {
    QPainter p(&square);
    p.fillRect(352, 224, 321, 321, Qt::white);
  }
  {
    QPainter p(&ring);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPoint(512, 384), 160, 160);
    p.setBrush(Qt::black);
    p.drawEllipse(QPoint(512, 384), 80, 80);
  }
  square.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither).save("m1.bmp");
  ring.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither).save("m2.bmp");
}

// One case in this process: `runs` runs of the window; one line per figure
// on `report` ("setup", "error", "dark", "delivery", the first run or mask
// marked "cold").
int runCase(int argc, char **argv, const char *name, int runs, int ms, bool flip,
            std::FILE *report) {
  const int cycles = 20;
  QApplication app(argc, argv);
  QTemporaryDir work;
  QDir::setCurrent(work.path());
  // The program's standard output goes to a file, as in the demo.
  std::fflush(stdout);
  const int out = open("trelvane.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, fileno(stdout));
  close(out);
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  QDir().mkpath("RunningLog");
  QImage black(1024, 768, QImage::Format_Mono);
  black.fill(0);
  black.save("allblack.bmp");
  saveMasks();
  const bool blank = std::strcmp(name, "blank") == 0;
  if (blank) {
    const QString boot = QFileInfo("/proc/self/exe").canonicalPath() + "/../share/zel_usb.iic";
    if (!QFile::copy(boot, "zel_usb.iic")) {
      std::fprintf(stderr, "no boot image at %s\n", qPrintable(boot));
      return 1;
    }
  }

  std::mutex mutex;
  std::vector<int64_t> confirmations;  // when the lamp sent "S1OK"
  sim::SimLamp lamp;
  lamp.setLogSink([&](const std::string &line) {
    if (line.find("replied") != std::string::npos && line.find("S1OK") != std::string::npos) {
      std::lock_guard<std::mutex> lock(mutex);
      confirmations.push_back(nsOf(Clock::now()));
    }
  });
  std::string error;
  if (!lamp.start(&error)) {
    std::fprintf(stderr, "lamp: %s\n", error.c_str());
    return 1;
  }
  qputenv("TRELVANE_COM3", QByteArray::fromStdString(lamp.path()));
  sim::BoardConfig board = blank ? sim::BoardConfig::blank() : sim::BoardConfig::programmed();
  board.memoryMiB = 1024;
  sim::Bus::instance().reset({board});

  // Each run is started as soon as the last has ended: no double click on
  // STOP is meant.
  QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
  Trelvane win(nullptr, Qt::WindowFlags());
  win.show();
  // A blank board came back as a new device after its firmware download.
  auto display = sim::displayModel(*sim::Bus::instance().board(0));
  if (display == nullptr) {
    std::fprintf(stderr, "the simulated board did not open\n");
    return 1;
  }
  StageLog stage;
  // When each end of a display was signalled, on the timer thread (connected
  // after the window, so after its queued delivery was posted).
  std::vector<int64_t> signalled;
  QObject::connect(
      win.findChild<DMD *>(), &DMD::signalDMDCleared, &win,
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        signalled.push_back(nsOf(Clock::now()));
      },
      Qt::DirectConnection);
  chooseMaskFiles(&win, QDir::current().absoluteFilePath("m1.bmp"),
                  QDir::current().absoluteFilePath("m2.bmp"));
  const auto set = [&](const char *field, int v) {
    widget<QLineEdit>(&win, field)->setText(QString::number(v));
  };
  set("cycle", cycles);
  set("durationMask1", ms);
  set("durationMask2", ms);
  set("shiftX", 100);
  set("shiftY", 0);
  widget<QCheckBox>(&win, "durationSequenceCheck")->setChecked(false);
  widget<QCheckBox>(&win, "maskNSFlip")->setChecked(flip);
  QPushButton *run = widget<QPushButton>(&win, "runBtn");

  for (int r = 0; r < runs; ++r) {
    const char *cold = r == 0 ? " cold" : "";
    display->clearEvents();
    stage.clear();
    {
      std::lock_guard<std::mutex> lock(mutex);
      signalled.clear();
    }
    run->click();
    // Waits in the event loop, looking at the button now and then.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (run->text() == "RUN") loop.quit();
    });
    poll.start(50);
    loop.exec();

    int64_t confirmed = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!confirmations.empty()) confirmed = confirmations.back();
    }
    const auto events = display->events();
    for (const auto &e : events) {
      if (e.kind == sim::DisplayEvent::Trigger && e.frame == 1 && nsOf(e.at) > confirmed) {
        std::fprintf(report, "setup%s %.3f\n", cold, double(nsOf(e.at) - confirmed) / 1e6);
        break;
      }
    }
    bool firstMask = true;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      const auto &a = events[i];
      const auto &b = events[i + 1];
      if (a.kind != sim::DisplayEvent::Trigger || b.kind != sim::DisplayEvent::Trigger) continue;
      const bool aMask = a.frame == 1 || a.frame == 3;
      const bool bMask = b.frame == 1 || b.frame == 3;
      if (aMask && !bMask) {
        // A mask, then its black frame.
        std::fprintf(report, "error%s %.1f\n", r == 0 && firstMask ? " cold" : "",
                     double(nsOf(b.at) - nsOf(a.at)) / 1e3 - ms * 1e3);
        firstMask = false;
      } else if (!aMask && bMask && (a.frame == 2 || a.frame == 4)) {
        // A gap: the black frame after one mask, then the next mask.
        int64_t move = 0;
        int64_t firstCall = 0;
        for (int c = 0; c < stage.count(); ++c) {
          const TangoSimCall call = stage.call(c);
          if (call.calledNs < nsOf(a.at) || call.returnedNs > nsOf(b.at)) continue;
          if (firstCall == 0) firstCall = call.calledNs;
          move += call.returnedNs - call.calledNs;
        }
        std::fprintf(report, "dark %.1f\n", double(nsOf(b.at) - nsOf(a.at) - move) / 1e3);
        if (firstCall == 0) continue;
        std::fprintf(report, "delivery %.1f\n", double(firstCall - nsOf(a.at)) / 1e3);
        std::lock_guard<std::mutex> lock(mutex);
        for (const int64_t at : signalled) {
          if (at < nsOf(a.at) || at > firstCall) continue;
          std::fprintf(report, "signal %.1f\n", double(at - nsOf(a.at)) / 1e3);
          std::fprintf(report, "wake %.1f\n", double(firstCall - at) / 1e3);
          break;
        }
      }
    }
    std::fflush(report);
  }
  lamp.stop();
  return 0;
}

struct Figures {
  std::map<std::string, std::vector<double>> values;
};

void summarise(const char *name, const Figures &f, int processes, int runs, int ms, bool flip) {
  const auto get = [&](const char *key) {
    const auto it = f.values.find(key);
    return it == f.values.end() ? std::vector<double>() : it->second;
  };
  const double pauses = protocolPausesMs();
  std::printf("case %s: %d fresh processes of %d runs of 20 cycles, masks of %d ms%s\n", name,
              processes, runs, ms, flip ? ", NS flip" : "");
  for (const auto &[key, label] :
       {std::pair{"setup cold", "first run of a process"}, std::pair{"setup", "later runs"}}) {
    const std::vector<double> v = get(key);
    if (v.empty()) continue;
    const double med = percentile(v, 0.5);
    const double max = percentile(v, 1.0);
    std::printf(
        "  set-up, %-22s (%3zu): median %8.2f ms, max %8.2f ms; overhead beyond the %.0f ms of "
        "fixed pauses: median %6.2f%%, max %6.2f%% (goal <= 10%%)\n",
        label, v.size(), med, max, pauses, 100.0 * (med - pauses) / pauses,
        100.0 * (max - pauses) / pauses);
  }
  for (const auto &[key, label] :
       {std::pair{"error cold", "first mask of a process"}, std::pair{"error", "later masks"}}) {
    const std::vector<double> v = get(key);
    if (v.empty()) continue;
    std::printf("  exposure error, %-23s (%4zu): median %7.1f us, p99 %7.1f us, max %7.1f us\n",
                label, v.size(), percentile(v, 0.5), percentile(v, 0.99), percentile(v, 1.0));
  }
  const std::vector<double> dark = get("dark");
  const std::vector<double> delivery = get("delivery");
  std::printf(
      "  dark time beyond the stage move (%4zu gaps): median %7.1f us, p99 %7.1f us, max %7.1f us "
      "(goal p99 <= 500 us)\n",
      dark.size(), percentile(dark, 0.5), percentile(dark, 0.99), percentile(dark, 1.0));
  std::printf("    of it, black frame to the next stage call: median %7.1f us, p99 %7.1f us\n",
              percentile(delivery, 0.5), percentile(delivery, 0.99));
  const std::vector<double> signal = get("signal");
  const std::vector<double> wake = get("wake");
  std::printf(
      "      black frame to the signal (timer thread): median %7.1f us, p99 %7.1f us; signal to "
      "the stage call (GUI thread): median %7.1f us, p99 %7.1f us\n",
      percentile(signal, 0.5), percentile(signal, 0.99), percentile(wake, 0.5),
      percentile(wake, 0.99));
}

}  // namespace

int main(int argc, char **argv) {
  // Each line as it is made, also through a pipe (| tee, | grep).
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  int runs = 3;
  int processes = 3;
  int ms = 5;
  const char *oneCase = nullptr;
  bool flip = false;
  bench::Args args(
      "usage: bench_exposure_run [RUNS] [--processes N] [--ms MS] [--flip] "
      "[--case blank|programmed]");
  args.positional("RUNS", &runs, 1);
  args.integer("--processes", &processes, 1);
  args.integer("--ms", &ms, 1);
  args.flag("--flip", &flip);
  args.choice("--case", &oneCase, kCases);
  args.parse(argc, argv);
  ensureLibraryPath(argv);
  qputenv("ZEL_USB_BACKEND", "sim");
  qputenv("TANGO_SIM_SPEED_MM_S", "1000");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (oneCase != nullptr) {
    // A fresh process for one case: figures on standard output, the
    // program's own texts in its working folder.
    std::FILE *report = fdopen(dup(fileno(stdout)), "w");
    const int r = runCase(argc, argv, oneCase, runs, ms, flip, report);
    std::fclose(report);
    return r;
  }

  std::printf("exposure run on the simulated bench, through the window\n");
  for (const char *const *c = kCases; *c; ++c) {
    const char *name = *c;
    Figures figures;
    for (int p = 0; p < processes; ++p) {
      const std::string command = bench::selfPath() + " --case " + std::string(name) + " --ms " +
                                  std::to_string(ms) + (flip ? " --flip " : " ") +
                                  std::to_string(runs);
      std::FILE *child = popen(command.c_str(), "r");
      if (child == nullptr) {
        std::fprintf(stderr, "cannot start %s\n", command.c_str());
        return 1;
      }
      char line[256];
      while (std::fgets(line, sizeof line, child) != nullptr) {
        char key[64];
        double value = 0;
        char *space = std::strrchr(line, ' ');
        if (space == nullptr || std::size_t(space - line) >= sizeof key) continue;
        std::memcpy(key, line, std::size_t(space - line));
        key[space - line] = '\0';
        value = std::atof(space + 1);
        figures.values[key].push_back(value);
      }
      if (pclose(child) != 0) {
        std::fprintf(stderr, "%s failed\n", command.c_str());
        return 1;
      }
    }
    summarise(name, figures, processes, runs, ms, flip);
    std::fflush(stdout);
  }
  return 0;
}

namespace {

// Two frame loads (the black prelude, then the two masks with their black
// frames), each with its 100 ms transfer pause; 100 ms after the display
// start; 200 ms in the PWM duty-cycle read; the first advance's two
// triggers, 5 ms of active time + 1 ms apart.
double protocolPausesMs() {
  return 100 + 100 + 100 + 200 + 6;
}

}  // namespace
