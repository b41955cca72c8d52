// Internal interface of the pixel <-> bit-plane conversion: the kernels behind
// pixel2bin / bin2pixel, selectable so tests and benchmarks can compare them.
#pragma once

#include <cstdint>

namespace cv {
class Mat;
}

namespace zel::bitplane {

enum class Kernel {
  Portable,  // 64-bit words, any processor
  Sse2,      // x86-64 baseline
  Avx2,      // chosen at run time when the processor has it
  Gfni,      // AVX2 with the Galois-field instructions (bit-matrix transpose)
};

// Whether `kernel` was compiled in and the processor can run it.
bool kernelAvailable(Kernel kernel);

// The fastest available kernel; pixel2bin and bin2pixel use it.
Kernel bestKernel();

const char *kernelName(Kernel kernel);

// The conversions with an explicit kernel. Same contract as pixel2bin and
// bin2pixel: null when a buffer is null or width is not a multiple of 8, else
// out. An unavailable kernel falls back to the portable one.
std::uint8_t *pixelsToPlanes(Kernel kernel, const std::uint8_t *pixels, std::int32_t width,
                             std::int32_t height, std::uint8_t mask, std::uint8_t *out);
std::uint8_t *planesToPixels(Kernel kernel, const std::uint8_t *planes, std::int32_t width,
                             std::int32_t height, std::uint8_t mask, std::uint8_t *out);

}  // namespace zel::bitplane
