// What the exported readers must make of a file: what cv::imread in this
// process makes of it, converted and scaled as the readers do, or a refusal
// that leaves every output untouched.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "zel_dll.h"

namespace reading {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(const cv::Mat &m) {
  Bytes b;
  for (int y = 0; y < m.rows; ++y) b.insert(b.end(), m.ptr(y), m.ptr(y) + m.cols * m.elemSize());
  return b;
}

// The four readers' outputs for `file` at width x height; empty where the
// reader refused (after checking that it wrote nothing).
struct Outputs {
  Bytes gray, grayBin, rgb, rgbBin;
  bool anyLoaded() const {
    return !gray.empty() || !grayBin.empty() || !rgb.empty() || !rgbBin.empty();
  }
};

inline Outputs readAll(const std::string &file, int width, int height) {
  const std::size_t n = std::size_t(width) * height;
  const Bytes untouched(n, 0x5A);
  const auto result = [&](bool loaded, std::initializer_list<const Bytes *> outs) {
    Bytes all;
    for (const Bytes *o : outs) {
      if (loaded) {
        all.insert(all.end(), o->begin(), o->end());
      } else {
        EXPECT_EQ(*o, untouched) << "a refusal wrote";
      }
    }
    return all;
  };
  const char *f = file.c_str();
  Outputs o;
  Bytes a = untouched, r = untouched, g = untouched, b = untouched;
  o.gray = result(GetGrayPixelFormat(f, width, height, a.data()) != nullptr, {&a});
  o.rgb = result(GetRGBPixelFormat(f, width, height, r.data(), g.data(), b.data()), {&r, &g, &b});
  if (width % 8 == 0) {
    a = r = g = b = untouched;
    o.grayBin = result(GetGrayBinFormat(f, width, height, 0xFF, a.data()) != nullptr, {&a});
    o.rgbBin =
        result(GetRGBBinFormat(f, width, height, 0xFF, r.data(), g.data(), b.data()), {&r, &g, &b});
  }
  return o;
}

// What the readers give when they load `file` at width x height (0: its
// own size): imread's gray (16 bits mapped onto 8) and colour, scaled.
// Empty parts where imread refuses or has no 8-bit form.
inline Outputs asImread(const std::string &file, int width, int height) {
  Outputs o;
  const auto fit = [&](cv::Mat m) {
    if (m.size() != cv::Size(width, height)) {
      cv::Mat scaled;
      cv::resize(m, scaled, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
      m = scaled;
    }
    return m;
  };
  // All eight bits of each pixel, as readAll asks for them.
  const auto planes = [&](const Bytes &pixels) {
    Bytes all(pixels.size());
    if (pixel2bin(pixels.data(), width, height, 0xFF, all.data()) == nullptr) return Bytes();
    return all;
  };
  cv::Mat gray = cv::imread(file, cv::IMREAD_ANYDEPTH);
  if (gray.depth() == CV_16U) gray.convertTo(gray, CV_8U, 255.0 / 65535.0);
  if (!gray.empty() && gray.type() == CV_8UC1) {
    gray = fit(gray);
    o.gray = bytesOf(gray);
    if (width % 8 == 0) o.grayBin = planes(o.gray);
  }
  const cv::Mat bgr = cv::imread(file, cv::IMREAD_COLOR);
  if (!bgr.empty()) {
    cv::Mat channels[3];
    cv::split(fit(bgr), channels);
    for (int c = 2; c >= 0; --c) {
      const Bytes b = bytesOf(channels[c]);
      o.rgb.insert(o.rgb.end(), b.begin(), b.end());
      if (width % 8 == 0) {
        const Bytes p = planes(b);
        o.rgbBin.insert(o.rgbBin.end(), p.begin(), p.end());
      }
    }
  }
  return o;
}

inline void expectEqual(const Outputs &got, const Outputs &expected) {
  EXPECT_EQ(got.gray, expected.gray);
  EXPECT_EQ(got.grayBin, expected.grayBin);
  EXPECT_EQ(got.rgb, expected.rgb);
  EXPECT_EQ(got.rgbBin, expected.rgbBin);
}

// `file` loads in every reader at its own size, as imread reads it.
inline void expectReadAsImread(const std::string &file) {
  const cv::Mat header = cv::imread(file, cv::IMREAD_COLOR);
  ASSERT_FALSE(header.empty()) << file << ": imread refuses it";
  const Outputs expected = asImread(file, header.cols, header.rows);
  ASSERT_FALSE(expected.gray.empty());
  const Outputs got = readAll(file, header.cols, header.rows);
  expectEqual(got, expected);
}

// Each reader refuses `file` untouched or loads it at width x height as
// imread reads it; the answer which of the two was given.
inline bool expectRefusedOrReadAsImread(const std::string &file, int width = 64, int height = 8) {
  const Outputs got = readAll(file, width, height);
  if (!got.anyLoaded()) return false;
  // Only a file the decoder read within its limits reaches imread here.
  const Outputs expected = asImread(file, width, height);
  if (!got.gray.empty()) {
    EXPECT_EQ(got.gray, expected.gray);
  }
  if (!got.grayBin.empty()) {
    EXPECT_EQ(got.grayBin, expected.grayBin);
  }
  if (!got.rgb.empty()) {
    EXPECT_EQ(got.rgb, expected.rgb);
  }
  if (!got.rgbBin.empty()) {
    EXPECT_EQ(got.rgbBin, expected.rgbBin);
  }
  return true;
}

// Runs `body(i)` for i in [0, count) on a few threads at once: the
// decoders run side by side, so that files which take their whole CPU
// time do not add up.
template <typename Body>
void inParallel(std::size_t count, Body body) {
  const std::size_t workers = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  std::atomic<std::size_t> next{0};
  for (std::size_t w = 0; w < std::min(workers, count); ++w) {
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < count;) body(i);
    });
  }
  for (std::thread &t : threads) t.join();
}

}  // namespace reading
