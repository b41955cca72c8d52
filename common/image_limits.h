// What a read of a user's image may take, in both deliverables. The decode
// runs in a decoder process of our own (decoder_process.h) under these
// limits; the caller checks only the file's size before it hands it over.
#pragma once

#include <chrono>
#include <cstdint>

#include "decoder_process.h"

namespace image_limits {

// Largest file handed to a decoder (its size, from the opened file).
constexpr std::uint64_t kMaxFileBytes = 128ull << 20;

// Largest picture a decoder returns: 4096 x 4096, eight times a DMD frame.
// OpenCV's own limit (OPENCV_IO_MAX_IMAGE_PIXELS) in the library's decoder,
// the header's size in the program's.
constexpr std::uint64_t kMaxPixels = 4096ull * 4096;

// A decoder's data memory, what it may hand back, its CPU time a read and
// the wall-clock backstop for one that blocks. A mask at the pixel limit
// decodes in a fraction of each.
inline decoder_process::Limits decoderLimits() {
  decoder_process::Limits limits;
  limits.memoryBytes = 176ull << 20;
  limits.resultBytes = 160ull << 20;
  limits.cpu = std::chrono::milliseconds(1100);
  limits.wall = std::chrono::milliseconds(20000);
  limits.busyCpu = std::chrono::milliseconds(3300);
  return limits;
}

}  // namespace image_limits
