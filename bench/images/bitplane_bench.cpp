// Bit-plane conversion against its floor, reading the 8-bit image once
// (memcpy of the same 1920 x 1080 source), and bitmap conversion against the
// decode alone (cv::imread). Each candidate runs interleaved with its baseline
// so both see the same machine; medians and 90th percentiles are printed with
// the ratio of the medians.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench_args.h"
#include "bitplane.h"
#include "zel_dll.h"

namespace {

using Clock = std::chrono::steady_clock;
using zel::bitplane::Kernel;

// The frame is fixed at 1920 x 1080, so kPixels is 2,073,600. That divides by 8, so each packed
// bit plane is exactly 259,200 bytes.
constexpr int kWidth = 1920, kHeight = 1080;
constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;

struct Stats {
  double median, p90;
};

// The vector is taken by value, so sorting it leaves the caller's samples in place. The median is
// at index size/2 and p90 at size*9/10: with 200 rounds, indices 100 and 180. The vector must not
// be empty.
Stats stats(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], t[t.size() * 9 / 10]};
}

// steady_clock cannot jump with wall-clock changes; the result is in microseconds.
double timeOnce(const std::function<void()> &f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Runs baseline and candidate alternately; prints both and the ratio.
void compare(const char *name, const char *baselineName, const std::function<void()> &baseline,
             const std::function<void()> &candidate, int rounds, double goal) {
  // Three untimed pairs run first, so the timed rounds start with both buffers already touched.
  for (int i = 0; i < 3; ++i) {
    baseline();
    candidate();
  }
  std::vector<double> tb, tc;
  // Baseline and candidate alternate inside each round, so a slow stretch of the machine lands on
  // both series rather than on one.
  for (int i = 0; i < rounds; ++i) {
    tb.push_back(timeOnce(baseline));
    tc.push_back(timeOnce(candidate));
  }
  const Stats b = stats(tb), c = stats(tc);
  // Candidate over baseline: 300 us against 150 us gives 2.00. A goal of 0 prints no verdict;
  // otherwise the row is "ok" when the ratio is at most the goal.
  const double ratio = c.median / b.median;
  std::printf("%-34s %9.1f us (p90 %9.1f) | %-8s %8.1f us (p90 %8.1f) | ratio %6.2f", name,
              c.median, c.p90, baselineName, b.median, b.p90, ratio);
  if (goal > 0) std::printf("  goal <= %.1f %s", goal, ratio <= goal ? "ok" : "MISSED");
  std::printf("\n");
}

// The straightforward per-pixel loop, for scale.
void naivePixel2bin(const std::uint8_t *px, std::uint8_t mask, std::uint8_t *out) {
  // n is the byte length of one plane. p counts only the planes the mask selects, so they lie back
  // to back from bit 7 down: mask 0x80 fills 259,200 bytes, 0xFF all kPixels.
  const std::size_t n = kPixels / 8;
  std::size_t p = 0;
  for (int b = 7; b >= 0; --b) {
    if (!(mask & (1 << b))) continue;
    for (std::size_t g = 0; g < n; ++g) {
      std::uint8_t byte = 0;
      // Pixel 8g+i lands in bit 7-i, so the first pixel of each group is the byte's top bit.
      for (int i = 0; i < 8; ++i) byte |= ((px[8 * g + i] >> b) & 1) << (7 - i);
      out[p * n + g] = byte;
    }
    ++p;
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Each line as it is made, also through a pipe (| tee, | grep).
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  // The default of 200 timed pairs can be replaced by the ROUNDS argument.
  int rounds = 200;
  bench::Args args("usage: bench_bitplane [ROUNDS]   (ROUNDS at least 5)");
  args.positional("ROUNDS", &rounds, 5);
  args.parse(argc, argv);
  // A fixed seed gives every run the same source bytes.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> src(kPixels), copy(kPixels), planes(kPixels), pixels(kPixels);
  for (auto &v : src) v = static_cast<std::uint8_t>(rng());
  for (auto &v : planes) v = static_cast<std::uint8_t>(rng());
  // One read of the 8-bit image and one write of the same size: the floor a conversion is measured
  // against.
  const auto memcpyRun = [&] { std::memcpy(copy.data(), src.data(), kPixels); };

  std::printf("1920 x 1080, %d rounds; best kernel: %s\n\n", rounds,
              zel::bitplane::kernelName(zel::bitplane::bestKernel()));
  // One plane against all eight. The goals allow twice and six times the copy.
  for (std::uint8_t mask : {std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
    const double goal = mask == 0x80 ? 2.0 : 6.0;
    for (Kernel k : {Kernel::Portable, Kernel::Sse2, Kernel::Avx2, Kernel::Gfni}) {
      // Kernels this machine cannot run are skipped.
      if (!zel::bitplane::kernelAvailable(k)) continue;
      char name[64];
      std::snprintf(name, sizeof name, "pixel2bin 0x%02X %s", mask, zel::bitplane::kernelName(k));
      compare(
          name, "memcpy", memcpyRun,
          [&] {
            zel::bitplane::pixelsToPlanes(k, src.data(), kWidth, kHeight, mask, planes.data());
          },
          rounds, k == zel::bitplane::bestKernel() ? goal : 0);
      std::snprintf(name, sizeof name, "bin2pixel 0x%02X %s", mask, zel::bitplane::kernelName(k));
      compare(
          name, "memcpy", memcpyRun,
          [&] {
            zel::bitplane::planesToPixels(k, planes.data(), kWidth, kHeight, mask, pixels.data());
          },
          rounds, k == zel::bitplane::bestKernel() ? goal : 0);
    }
    char name[64];
    std::snprintf(name, sizeof name, "pixel2bin 0x%02X per-pixel loop", mask);
    // The per-pixel loop is slow, so it gets a tenth of the rounds, but never fewer than 5.
    compare(
        name, "memcpy", memcpyRun, [&] { naivePixel2bin(src.data(), mask, planes.data()); },
        std::max(5, rounds / 10), 0);
  }

  // A 1920 x 1080 8-bit gray BMP, decoded alone and converted.
  const std::string file = "bench_bitplane_1920x1080.bmp";
  // The Mat wraps src without copying, so the BMP holds the same random gray pixels.
  cv::Mat image(kHeight, kWidth, CV_8UC1, src.data());
  if (!cv::imwrite(file, image)) {
    std::printf("cannot write %s\n", file.c_str());
    return 1;
  }
  std::printf("\n");
  // The decoded Mat is discarded; only the decode time counts.
  const auto decode = [&] { cv::Mat m = cv::imread(file, cv::IMREAD_ANYDEPTH); };
  for (std::uint8_t mask : {std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
    char name[64];
    std::snprintf(name, sizeof name, "GetGrayBinFormat 0x%02X", mask);
    compare(
        name, "imread", decode,
        [&] { GetGrayBinFormat(file.c_str(), kWidth, kHeight, mask, planes.data()); },
        std::max(5, rounds / 4), 1.3);
  }
  // The temporary BMP is removed before a normal exit.
  std::remove(file.c_str());
  return 0;
}
