// The exposure run on the simulated bench (simulated board, stand-in stage
// library, simulated lamp on a pseudo-terminal), driven through the real
// window:
//   1. set-up: from the lamp's shutter confirmation to mask 1 on the DMD,
//      beside the sum of the fixed pauses that the board protocol mandates
//      on that road; our overhead is the rest, as a share of the pauses;
//   2. dark time: from the black frame after one mask to the next mask,
//      less the stage move in between (median and p99 over every gap).
// Prints ratios; run from the build tree: build/bin/bench_exposure_run [runs]

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "bench_args.h"
#include "board/bus.h"
#include "board/display.h"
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

}  // namespace

int main(int argc, char **argv) {
  int runs = 5;
  bench::Args args("usage: bench_exposure_run [RUNS]");
  args.positional("RUNS", &runs, 1);
  args.parse(argc, argv);
  ensureLibraryPath(argv);
  qputenv("ZEL_USB_BACKEND", "sim");
  qputenv("TANGO_SIM_SPEED_MM_S", "1000");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int cycles = 20;

  QApplication app(argc, argv);
  QTemporaryDir work;
  QDir::setCurrent(work.path());
  QDir().mkpath("RunningLog");
  QImage black(1024, 768, QImage::Format_Mono);
  black.fill(0);
  black.save("allblack.bmp");
  QImage mask(1024, 768, QImage::Format_Mono);
  mask.fill(1);
  mask.save("m1.bmp");
  mask.save("m2.bmp");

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
  sim::BoardConfig board = sim::BoardConfig::programmed();
  board.memoryMiB = 1024;
  sim::Bus::instance().reset({board});
  auto display = sim::displayModel(*sim::Bus::instance().board(0));

  Trelvane win(nullptr, Qt::WindowFlags());
  win.show();
  StageLog stage;
  chooseMaskFiles(&win, QDir::current().absoluteFilePath("m1.bmp"),
                  QDir::current().absoluteFilePath("m2.bmp"));
  const auto set = [&](const char *name, int v) {
    widget<QLineEdit>(&win, name)->setText(QString::number(v));
  };
  set("cycle", cycles);
  set("durationMask1", 5);
  set("durationMask2", 5);
  set("shiftX", 100);
  set("shiftY", 0);
  widget<QCheckBox>(&win, "durationSequenceCheck")->setChecked(false);
  QPushButton *run = widget<QPushButton>(&win, "runBtn");

  std::vector<double> setupMs, darkUs;
  for (int r = 0; r < runs; ++r) {
    display->clearEvents();
    stage.clear();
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
        setupMs.push_back(double(nsOf(e.at) - confirmed) / 1e6);
        break;
      }
    }
    // A gap: a trigger to a black frame (2 or 4), then the next mask trigger.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      const auto &b = events[i];
      const auto &m = events[i + 1];
      if (b.kind != sim::DisplayEvent::Trigger || (b.frame != 2 && b.frame != 4)) continue;
      if (m.kind != sim::DisplayEvent::Trigger || (m.frame != 1 && m.frame != 3)) continue;
      int64_t move = 0;
      for (int c = 0; c < stage.count(); ++c) {
        const TangoSimCall call = stage.call(c);
        if (call.calledNs >= nsOf(b.at) && call.returnedNs <= nsOf(m.at))
          move += call.returnedNs - call.calledNs;
      }
      darkUs.push_back(double(nsOf(m.at) - nsOf(b.at) - move) / 1e3);
    }
  }

  const double pauses = protocolPausesMs();
  const double setup = percentile(setupMs, 0.5);
  std::printf("exposure run on the simulated bench: %d runs of %d cycles\n", runs, cycles);
  std::printf("set-up, shutter confirmation to mask 1: median %.2f ms (max %.2f ms)\n", setup,
              percentile(setupMs, 1.0));
  std::printf(
      "  fixed protocol pauses %.2f ms; our overhead %.2f ms = %.2f%% of them (goal < 10%%)\n",
      pauses, setup - pauses, 100.0 * (setup - pauses) / pauses);
  std::printf(
      "dark time beyond the stage move, %zu gaps: median %.1f us, p99 %.1f us, max %.1f us "
      "(goal p99 < 1000 us)\n",
      darkUs.size(), percentile(darkUs, 0.5), percentile(darkUs, 0.99), percentile(darkUs, 1.0));
  lamp.stop();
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
