// The exported image readers as the benchmarks call them, through dlsym into
// this build's library or another's, at the DMD's size.
#pragma once

#include "zel_dll.h"

namespace readers {

using Gray = decltype(&GetGrayPixelFormat);
using GrayBin = decltype(&GetGrayBinFormat);
using Rgb = decltype(&GetRGBPixelFormat);
using RgbBin = decltype(&GetRGBBinFormat);
using Stamp = decltype(&ImageAddSerialNumber);

// Every reader scales to it.
constexpr int kWidth = 1920, kHeight = 1080;

}  // namespace readers
