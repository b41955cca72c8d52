// Exposure timing of the DMD object on the simulated board. An exposure is
// the time from the trigger that shows a mask to the trigger that shows the
// black frame after it, both taken from the board's display record. Its error
// against the requested display time is measured for the object's display
// timer and, interleaved in the same run, for a plain sleep_for timer driving
// the same advances (showNextMask(0), sleep_for, onClearTimer), so that both
// see the same machine.
//
//   bench_dmd_exposure [--samples N] [--delays 5,20,100,500] [--first N]
//
// Prints p50, p99 and max of the error in microseconds, the exposures that
// ended early (must be 0), the ratio of the p99 errors, and the CPU time the
// timer thread spends per exposure (its final spin and the advance) beside the
// CPU time of the advance alone. Then the first mask of a fresh process, as
// after the program's start, apart: N fresh processes per delay (default 10,
// 0 skips it), each with one object that downloads and shows one mask.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "board/bus.h"
#include "board/display.h"
#include "dmd.h"
#include "self_path.h"
#include "timing_stats.h"

namespace {

using bench::Stats;
using bench::summarize;
using bench::threadCpuNs;

using Clock = std::chrono::steady_clock;

// The signal of the object's display timer, with the timer thread's CPU clock.
// The sleep_for side's advances emit it too, on the main thread: not counted.
struct Cleared {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  double cpuNs = 0;
  const std::thread::id mainThread = std::this_thread::get_id();

  void emitted() {
    if (std::this_thread::get_id() == mainThread) return;
    const double cpu = threadCpuNs();
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    cpuNs = cpu;
    cv.notify_all();
  }
  double waitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return count >= n; });
    return cpuNs;
  }
};

double toUs(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// The latest exposure: its last two triggers.
struct Exposure {
  Clock::time_point mask, black;
};

bool lastExposure(const sim::DisplayModel &model, Exposure *exposure) {
  const std::vector<sim::DisplayEvent> events = model.events();
  if (events.size() < 2) return false;
  const sim::DisplayEvent &mask = events[events.size() - 2];
  const sim::DisplayEvent &black = events.back();
  if (mask.kind != sim::DisplayEvent::Trigger || black.kind != sim::DisplayEvent::Trigger ||
      mask.frame % 2 != 1 || black.frame % 2 != 0)
    return false;
  *exposure = {mask.at, black.at};
  return true;
}

// The first mask's error in fresh processes, `processes` per delay, beside
// the later masks' median of the same delay.
void firstMasks(std::FILE *report, const std::vector<int> &delays, int processes,
                const std::vector<double> &laterP50) {
  std::fprintf(report, "first mask of a fresh process, %d processes per delay\n", processes);
  std::fprintf(report, "%8s | %-28s %5s | %-14s\n", "delay", "first mask p50/p99/max us", "early",
               "later masks p50");
  for (std::size_t d = 0; d < delays.size(); ++d) {
    std::vector<double> errors;
    for (int p = 0; p < processes; ++p) {
      const std::string command = bench::selfPath() + " --first-child " + std::to_string(delays[d]);
      std::FILE *child = popen(command.c_str(), "r");
      double e = 0;
      const bool read = child != nullptr && std::fscanf(child, "%lf", &e) == 1;
      if (child == nullptr || pclose(child) != 0 || !read) {
        std::fprintf(stderr, "%s failed\n", command.c_str());
        std::exit(1);
      }
      errors.push_back(e);
    }
    const Stats f = summarize(errors);
    std::fprintf(report, "%5d ms | %8.1f %9.1f %9.1f %5d | %8.1f\n", delays[d], f.p50, f.p99, f.max,
                 f.early, d < laterP50.size() ? laterP50[d] : 0.0);
    std::fflush(report);
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Each line as it is made, also through a pipe (| tee, | grep).
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  int samples = 200;
  int first = 10;
  int firstChild = 0;  // internal: this process measures one first mask of that delay
  std::vector<int> delays = {5, 20, 100, 500};
  bench::Args args("usage: bench_dmd_exposure [--samples N] [--delays MS,MS,...] [--first N]");
  args.integer("--samples", &samples, 1);
  args.integerList("--delays", &delays, 1);
  args.integer("--first", &first, 0);
  args.integer("--first-child", &firstChild, 1);  // internal, see firstMasks
  args.parse(argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("ZEL_USB_BACKEND")) qputenv("ZEL_USB_BACKEND", "sim");
  QApplication app(argc, argv);

  // The adapter reports every step on standard output: the figures go to the
  // original standard output, the adapter's texts nowhere.
  std::fflush(stdout);
  std::FILE *report = fdopen(dup(fileno(stdout)), "w");
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, fileno(stdout));
  close(null);

  // The object reads the black frame and writes its log in the working folder.
  QTemporaryDir work;
  if (!work.isValid() || !QDir::setCurrent(work.path())) {
    std::fprintf(stderr, "cannot make a working folder\n");
    return 1;
  }
  QImage black(1024, 768, QImage::Format_Mono);
  black.fill(0);
  QImage mask(1920, 1080, QImage::Format_Mono);
  mask.fill(1);
  if (!black.save("allblack.bmp") || !mask.save("m1.bmp") || !mask.save("m2.bmp")) {
    std::fprintf(stderr, "cannot write the masks\n");
    return 1;
  }

  sim::BoardConfig config = sim::BoardConfig::programmed();
  config.dmdType = 1;
  config.memoryMiB = 2048;
  const auto board = sim::Bus::instance().reset({config}).at(0);
  const auto model = sim::displayModel(*board);
  DMD dmd(QString(), nullptr);
  if (dmd.adapter().deviceOpen() != 1 || model == nullptr) {
    std::fprintf(stderr, "the simulated board did not open\n");
    return 1;
  }
  Cleared cleared;
  QObject::connect(
      &dmd, &DMD::signalDMDCleared, &dmd, [&] { cleared.emitted(); }, Qt::DirectConnection);
  dmd.loadMasks({"m1.bmp", "m2.bmp"}, false, false);
  if (dmd.prepareSequence() != 1 || !model->running()) {
    std::fprintf(stderr, "the display did not start\n");
    return 1;
  }
  if (firstChild > 0) {
    // The first advance of a run sends two triggers; the second shows the mask.
    dmd.showNextMask(firstChild);
    cleared.waitFor(1);
    Exposure e;
    if (!lastExposure(*model, &e)) return 1;
    std::fprintf(report, "%.1f\n", toUs(e.black - e.mask - std::chrono::milliseconds(firstChild)));
    dmd.stopSequence();
    std::fclose(report);
    return 0;
  }
  // The first advance of a run sends two triggers; it is not measured.
  dmd.showNextMask(5);
  double timerCpu = cleared.waitFor(1);
  int fired = 1;

  std::fprintf(report, "exposure error on the simulated board, %d exposures per delay and timer\n",
               samples);
  std::fprintf(report, "%8s | %-28s %5s | %-28s %5s | %6s | %-25s | %-14s | %-14s\n", "delay",
               "display timer p50/p99/max us", "early", "sleep_for p50/p99/max us", "early", "p99x",
               "cpu/exposure us", "lead p50/p99", "tail p50/p99");
  std::fflush(report);
  std::vector<double> laterP50;
  for (const int ms : delays) {
    std::vector<double> timerErr, sleepErr, leadUs, tailUs;
    double timerCpuTotal = 0, advanceCpuTotal = 0;
    int lost = 0;
    for (int i = 0; i < 2 * samples; ++i) {
      // Alternate which timer goes first, so neither always follows the other.
      const bool ours = (i % 2 == 0) == ((i / 2) % 2 == 0);
      const auto delay = std::chrono::milliseconds(ms);
      Exposure e;
      if (ours) {
        dmd.showNextMask(ms);
        // The interval counts from the end of the mask trigger's transfer.
        const Clock::time_point from = dmd.adapter().lastTriggerTime();
        const double cpu = cleared.waitFor(++fired);
        timerCpuTotal += cpu - timerCpu;
        timerCpu = cpu;
        if (lastExposure(*model, &e)) {
          timerErr.push_back(toUs(e.black - e.mask - delay));
          leadUs.push_back(toUs(from - e.mask));
          tailUs.push_back(toUs(e.black - (from + delay)));
        } else {
          ++lost;
        }
      } else {
        dmd.showNextMask(0);
        std::this_thread::sleep_for(delay);
        const double cpu0 = threadCpuNs();
        dmd.onClearTimer();
        advanceCpuTotal += threadCpuNs() - cpu0;
        if (lastExposure(*model, &e)) {
          sleepErr.push_back(toUs(e.black - e.mask - delay));
        } else {
          ++lost;
        }
      }
    }
    if (timerErr.empty() || sleepErr.empty() || lost > 0) {
      std::fprintf(stderr, "%d exposures were not recorded as mask then black\n", lost);
      return 1;
    }
    const Stats t = summarize(timerErr);
    laterP50.push_back(t.p50);
    const Stats s = summarize(sleepErr);
    const Stats lead = summarize(leadUs);
    const Stats tail = summarize(tailUs);
    char tcol[64], scol[64], cpu[64];
    std::snprintf(tcol, sizeof tcol, "%8.1f %9.1f %9.1f", t.p50, t.p99, t.max);
    std::snprintf(scol, sizeof scol, "%8.1f %9.1f %9.1f", s.p50, s.p99, s.max);
    std::snprintf(cpu, sizeof cpu, "%7.1f (advance %5.1f)", timerCpuTotal / samples / 1000.0,
                  advanceCpuTotal / samples / 1000.0);
    std::fprintf(report,
                 "%5d ms | %-28s %5d | %-28s %5d | %6.2f | %s | %6.1f %7.1f | %6.1f %7.1f\n", ms,
                 tcol, t.early, scol, s.early, t.p99 > 0 ? s.p99 / t.p99 : 0.0, cpu, lead.p50,
                 lead.p99, tail.p50, tail.p99);
    std::fflush(report);
  }
  std::fprintf(report,
               "p99x: sleep_for p99 / display timer p99 (above 1: the display timer is better)\n"
               "cpu/exposure: timer-thread CPU per exposure (wait, final spin and the advance);\n"
               "advance: CPU of the advance alone, measured on the sleep_for side;\n"
               "lead: from the mask trigger on the board to the end of its transfer, where\n"
               "the interval starts; tail: from the interval's end to the black trigger on the\n"
               "board (the timer's firing and the advance); lead + tail = the error\n");
  dmd.stopSequence();
  if (first > 0) firstMasks(report, delays, first, laterP50);
  std::fclose(report);
  return 0;
}
