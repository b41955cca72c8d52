// pixel2bin / bin2pixel: the layout, the refusals, and every kernel against a
// plain per-pixel reference.
#include "bitplane.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "zel_dll.h"

namespace {

using zel::bitplane::Kernel;
using Bytes = std::vector<std::uint8_t>;

// Straight from the layout: plane p is the p-th set mask bit from the top;
// byte g of a plane packs pixels 8g..8g+7, leftmost pixel in bit 7.
Bytes referencePlanes(const Bytes &px, int width, int height, std::uint8_t mask) {
  // n is the number of eight-pixel groups, which is also the byte size of one plane. Pixels past
  // the last whole group of a row are never read.
  const std::size_t n = static_cast<std::size_t>(width / 8) * height;
  Bytes out;
  // Walking from bit 7 down puts the planes in mask order from the top. For mask 0x81, the bit-7
  // plane comes first and the bit-0 plane second.
  for (int b = 7; b >= 0; --b) {
    if (!(mask & (1 << b))) continue;
    for (std::size_t g = 0; g < n; ++g) {
      std::uint8_t byte = 0;
      // Pixel 8g + i lands in bit 7 − i, so the leftmost pixel of the group is the most
      // significant bit.
      for (int i = 0; i < 8; ++i) byte |= ((px[8 * g + i] >> b) & 1) << (7 - i);
      out.push_back(byte);
    }
  }
  return out;
}

Bytes referencePixels(const Bytes &planes, int width, int height, std::uint8_t mask) {
  const std::size_t n = static_cast<std::size_t>(width / 8) * height;
  // Starts at zero, so bits the mask leaves out stay clear in every rebuilt pixel.
  Bytes out(8 * n, 0);
  std::size_t p = 0;
  for (int b = 7; b >= 0; --b) {
    if (!(mask & (1 << b))) continue;
    for (std::size_t g = 0; g < n; ++g) {
      // p counts only the planes present, so the p-th set mask bit reads the p-th plane of n
      // bytes.
      for (int i = 0; i < 8; ++i) out[8 * g + i] |= ((planes[p * n + g] >> (7 - i)) & 1) << b;
    }
    ++p;
  }
  return out;
}

int planeCount(std::uint8_t mask) {
  return __builtin_popcount(mask);
}

Bytes randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (auto &v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

// Only kernels the running machine supports are returned, so the parameterised suite never calls a
// kernel the CPU lacks.
std::vector<Kernel> availableKernels() {
  std::vector<Kernel> k;
  for (Kernel c : {Kernel::Portable, Kernel::Sse2, Kernel::Avx2, Kernel::Gfni}) {
    if (zel::bitplane::kernelAvailable(c)) k.push_back(c);
  }
  return k;
}

class BitplaneKernel : public ::testing::TestWithParam<Kernel> {};

TEST_P(BitplaneKernel, WorkedExample) {
  // Under mask 0x81, bit 7 of these pixels reads 1 0 1 0 1 1 0 0 = 0xAC and bit 0 reads 0 0 1 1 0
  // 0 0 1 = 0x31. Under mask 0xC0, bit 6 reads 0 0 1 1 0 0 0 0 = 0x30.
  const Bytes px = {0x80, 0x00, 0xFF, 0x7F, 0x80, 0x80, 0x00, 0x01};
  Bytes out(2, 0x5A);
  ASSERT_EQ(zel::bitplane::pixelsToPlanes(GetParam(), px.data(), 8, 1, 0x81, out.data()),
            out.data());
  EXPECT_EQ(out, (Bytes{0xAC, 0x31}));
  ASSERT_NE(zel::bitplane::pixelsToPlanes(GetParam(), px.data(), 8, 1, 0xC0, out.data()), nullptr);
  EXPECT_EQ(out, (Bytes{0xAC, 0x30}));

  const Bytes planes = {0xAC, 0x31};
  Bytes back(8, 0x5A);
  ASSERT_EQ(zel::bitplane::planesToPixels(GetParam(), planes.data(), 8, 1, 0x81, back.data()),
            back.data());
  // Bit 7 comes from 0xAC and bit 0 from 0x31, so 0xFF comes back as 0x81 and 0x7F as 0x01.
  EXPECT_EQ(back, (Bytes{0x80, 0x00, 0x81, 0x01, 0x80, 0x80, 0x00, 0x01}));
}

// Group counts around the block sizes of the SIMD kernels (1, 2, 4, 8 groups)
// so that blocks and the tail are both exercised; every mask.
TEST_P(BitplaneKernel, MatchesReferenceForEveryMask) {
  const struct {
    int width, height;
  } sizes[] = {{8, 1}, {16, 1}, {24, 1}, {40, 1}, {56, 3}, {1000, 3}, {1920, 2}};
  unsigned seed = 1;
  for (const auto &s : sizes) {
    const std::size_t pixelsSize = static_cast<std::size_t>(s.width) * s.height;
    const Bytes px = randomBytes(pixelsSize, seed++);
    const Bytes planesIn = randomBytes(pixelsSize, seed++);
    // Every mask from 0 to 255, including 0 with no planes, goes through both directions.
    for (int m = 0; m < 256; ++m) {
      const auto mask = static_cast<std::uint8_t>(m);
      // For example, mask 0xC0 on 1000 × 3 gives 2 × 3000 / 8 = 750 bytes.
      const std::size_t planesSize = planeCount(mask) * pixelsSize / 8;
      SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " mask " << m);

      // Sixteen 0xA5 guard bytes past the exact size catch a SIMD store that runs over the end.
      Bytes planes(planesSize + 16, 0xA5);
      zel::bitplane::pixelsToPlanes(GetParam(), px.data(), s.width, s.height, mask, planes.data());
      const Bytes expected = referencePlanes(px, s.width, s.height, mask);
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), planes.begin()));
      for (std::size_t i = planesSize; i < planes.size(); ++i) ASSERT_EQ(planes[i], 0xA5);

      Bytes pixels(pixelsSize + 16, 0xA5);
      zel::bitplane::planesToPixels(GetParam(), planesIn.data(), s.width, s.height, mask,
                                    pixels.data());
      const Bytes expectedPixels = referencePixels(planesIn, s.width, s.height, mask);
      ASSERT_TRUE(std::equal(expectedPixels.begin(), expectedPixels.end(), pixels.begin()));
      for (std::size_t i = pixelsSize; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], 0xA5);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, BitplaneKernel, ::testing::ValuesIn(availableKernels()),
                         [](const auto &info) { return zel::bitplane::kernelName(info.param); });

TEST(Bitplane, ExportsUseTheBestKernelAndRoundTripToMaskedPixels) {
  const int width = 1920, height = 1080;
  const Bytes px = randomBytes(static_cast<std::size_t>(width) * height, 42);
  for (std::uint8_t mask : {0x80, 0xC0, 0xF0, 0xFF, 0x55}) {
    Bytes planes(planeCount(mask) * px.size() / 8);
    Bytes back(px.size(), 0x5A);
    ASSERT_EQ(pixel2bin(px.data(), width, height, mask, planes.data()), planes.data());
    ASSERT_EQ(bin2pixel(planes.data(), width, height, mask, back.data()), back.data());
    // Bits outside the mask have no plane, so the round trip returns each pixel ANDed with the
    // mask.
    for (std::size_t i = 0; i < px.size(); ++i) ASSERT_EQ(back[i], px[i] & mask) << i;
  }
}

// Output sizes: k planes of width / 8 x height bytes and not a byte more.
TEST(Bitplane, WritesExactlyThePlanesOfTheMask) {
  const struct {
    int width, height;
    std::uint8_t mask;
    std::size_t bytes;
  } cases[] = {
      {1920, 1080, 0xFF, 2073600}, {1920, 1080, 0x80, 259200}, {1024, 768, 0x80, 98304},
      {1024, 768, 0xC0, 196608},   {1000, 2, 0x80, 250},       {8, 1, 0x00, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " mask " << int(c.mask));
    const Bytes px(static_cast<std::size_t>(c.width) * c.height, 0xFF);
    // All-0xFF pixels make every plane byte 0xFF, while the 64 extra zero bytes must stay zero.
    Bytes out(c.bytes + 64, 0x00);
    ASSERT_EQ(pixel2bin(px.data(), c.width, c.height, c.mask, out.data()), out.data());
    for (std::size_t i = 0; i < c.bytes; ++i) ASSERT_EQ(out[i], 0xFF) << i;
    for (std::size_t i = c.bytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0x00) << i;
  }
}

TEST(Bitplane, RefusesWithoutTouchingTheOutput) {
  const Bytes in(1004 * 2, 0xFF);
  Bytes out(1004 * 2, 0x5A);
  const Bytes untouched = out;
  const struct {
    const std::uint8_t *in;
    int width;
    std::uint8_t *out;
  } cases[] = {
      {nullptr, 8, out.data()},      {in.data(), 8, nullptr},     {in.data(), 1004, out.data()},
      {in.data(), 1001, out.data()}, {in.data(), -4, out.data()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(pixel2bin(c.in, c.width, 2, 0xFF, c.out), nullptr);
    EXPECT_EQ(bin2pixel(c.in, c.width, 2, 0xFF, c.out), nullptr);
    EXPECT_EQ(out, untouched);
  }
}

// Nothing to convert is not a refusal: the output comes back unwritten.
TEST(Bitplane, EmptyWorkReturnsOutWithoutWriting) {
  const Bytes in(64, 0xFF);
  Bytes out(64, 0x5A);
  const Bytes untouched = out;
  EXPECT_EQ(pixel2bin(in.data(), 8, 8, 0x00, out.data()), out.data());  // no planes
  // A negative width that is a multiple of 8 counts as no work rather than a refusal, unlike −4
  // above.
  EXPECT_EQ(pixel2bin(in.data(), -8, 8, 0xFF, out.data()), out.data());
  EXPECT_EQ(pixel2bin(in.data(), 8, 0, 0xFF, out.data()), out.data());
  EXPECT_EQ(bin2pixel(in.data(), 8, -1, 0xFF, out.data()), out.data());
  EXPECT_EQ(out, untouched);

  // With no planes every pixel is built from nothing: all bits clear.
  EXPECT_EQ(bin2pixel(in.data(), 8, 8, 0x00, out.data()), out.data());
  EXPECT_EQ(out, Bytes(64, 0));
}

}  // namespace
