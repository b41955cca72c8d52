// A refused file: every exported reader says so and leaves the caller's
// buffers as they were.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zel_dll.h"

namespace refusal {

inline void expectEveryReaderRefuses(const char *file) {
  using Bytes = std::vector<std::uint8_t>;
  Bytes out(2048, 0x5A), r(2048, 0x5A), g(2048, 0x5A), b(2048, 0x5A);
  const Bytes untouched = out;
  EXPECT_EQ(GetGrayPixelFormat(file, 64, 8, out.data()), nullptr);
  EXPECT_EQ(GetGrayBinFormat(file, 64, 8, 0xFF, out.data()), nullptr);
  EXPECT_FALSE(GetRGBPixelFormat(file, 64, 8, r.data(), g.data(), b.data()));
  EXPECT_FALSE(GetRGBBinFormat(file, 64, 8, 0xFF, r.data(), g.data(), b.data()));
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(r, untouched);
  EXPECT_EQ(g, untouched);
  EXPECT_EQ(b, untouched);
}

}  // namespace refusal
