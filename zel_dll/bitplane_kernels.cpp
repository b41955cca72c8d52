// Pixel <-> bit-plane kernels. The work is a transpose of bits: plane p holds
// bit b of every pixel, eight pixels to a byte, leftmost pixel in bit 7. The
// SIMD kernels handle whole blocks of groups and leave the last few groups
// to the portable loop, so every kernel writes exactly the same bytes.
#include <cstddef>
#include <cstring>

#include "bitplane.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZEL_BITPLANE_X86 1
#endif

namespace zel::bitplane {

namespace {

// The set bits of a mask from bit 7 down: plane p carries bit[p].
struct PlaneSet {
  int count = 0;
  int bit[8] = {};
};

PlaneSet planeSetOf(std::uint8_t mask) {
  PlaneSet set;
  for (int b = 7; b >= 0; --b) {
    if (mask & (1u << b)) set.bit[set.count++] = b;
  }
  return set;
}

std::uint64_t loadLe64(const std::uint8_t *p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

void storeLe64(std::uint8_t *p, std::uint64_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  std::memcpy(p, &w, sizeof w);
}

constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
// Multiplying eight 0/1 bytes by this moves byte i's bit to bit 63 - i; no two
// partial products share a bit, so there are no carries.
constexpr std::uint64_t kGather = 0x8040201008040201ull;

// kSpread[v]: eight bytes, byte i = bit (7 - i) of v.
struct SpreadTable {
  std::uint64_t value[256];
};

constexpr SpreadTable makeSpreadTable() {
  SpreadTable t{};
  for (unsigned v = 0; v < 256; ++v) {
    std::uint64_t w = 0;
    for (unsigned i = 0; i < 8; ++i)
      w |= static_cast<std::uint64_t>((v >> (7 - i)) & 1u) << (8 * i);
    t.value[v] = w;
  }
  return t;
}

constexpr SpreadTable kSpread = makeSpreadTable();

void toPlanesPortable(const std::uint8_t *px, std::int64_t g, std::int64_t n, const PlaneSet &set,
                      std::uint8_t *out) {
  for (; g < n; ++g) {
    const std::uint64_t w = loadLe64(px + 8 * g);
    for (int p = 0; p < set.count; ++p) {
      out[p * n + g] = static_cast<std::uint8_t>((((w >> set.bit[p]) & kLowBits) * kGather) >> 56);
    }
  }
}

void toPixelsPortable(const std::uint8_t *planes, std::int64_t g, std::int64_t n,
                      const PlaneSet &set, std::uint8_t *out) {
  for (; g < n; ++g) {
    std::uint64_t acc = 0;
    for (int p = 0; p < set.count; ++p) acc |= kSpread.value[planes[p * n + g]] << set.bit[p];
    storeLe64(out + 8 * g, acc);
  }
}

#if ZEL_BITPLANE_X86

// Reverses the bytes of each 64-bit half, so that movemask puts the leftmost
// pixel of a group into bit 7 of that group's byte.
inline __m128i reverseGroupsSse2(__m128i x) {
  x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
  x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
  return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

// Plane bases by bit: planeOf[b] is where the plane of mask bit b starts.
struct PlaneBases {
  std::uint8_t *at[8] = {};
  int lowest = 0;  // the lowest set bit
};

PlaneBases planeBasesOf(const PlaneSet &set, std::int64_t n, std::uint8_t *out) {
  PlaneBases bases;
  for (int p = 0; p < set.count; ++p) bases.at[set.bit[p]] = out + p * n;
  bases.lowest = set.bit[set.count - 1];
  return bases;
}

// movemask takes bit 7 of every byte. Walking down from bit 7, each further
// bit is brought up by doubling every byte (a byte-wise shift left by one), so
// a block costs at most seven additions whatever the mask.
void toPlanesSse2(const std::uint8_t *px, std::int64_t n, const PlaneSet &set, std::uint8_t *out) {
  const PlaneBases bases = planeBasesOf(set, n, out);
  std::int64_t g = 0;
  for (; g + 4 <= n; g += 4) {
    __m128i a = reverseGroupsSse2(_mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 8 * g)));
    __m128i b =
        reverseGroupsSse2(_mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 8 * g + 16)));
    for (int bit = 7;; --bit) {
      if (bases.at[bit] != nullptr) {
        const std::uint32_t bits = static_cast<std::uint32_t>(_mm_movemask_epi8(a)) |
                                   (static_cast<std::uint32_t>(_mm_movemask_epi8(b)) << 16);
        std::memcpy(bases.at[bit] + g, &bits, sizeof bits);
      }
      if (bit == bases.lowest) break;
      a = _mm_add_epi8(a, a);
      b = _mm_add_epi8(b, b);
    }
  }
  toPlanesPortable(px, g, n, set, out);
}

// Byte i of a block tests bit 7 - (i mod 8) of its group's plane byte.
inline __m128i groupBitSelectSse2() {
  return _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
}

void toPixelsSse2(const std::uint8_t *planes, std::int64_t n, const PlaneSet &set,
                  std::uint8_t *out) {
  const __m128i select = groupBitSelectSse2();
  __m128i value[8];
  for (int p = 0; p < set.count; ++p) value[p] = _mm_set1_epi8(static_cast<char>(1u << set.bit[p]));
  std::int64_t g = 0;
  for (; g + 2 <= n; g += 2) {
    __m128i acc = _mm_setzero_si128();
    for (int p = 0; p < set.count; ++p) {
      std::uint16_t two;
      std::memcpy(&two, planes + p * n + g, sizeof two);
      __m128i x = _mm_cvtsi32_si128(two);
      x = _mm_unpacklo_epi8(x, x);
      x = _mm_unpacklo_epi16(x, x);
      x = _mm_unpacklo_epi32(x, x);  // bytes 0-7: group g, bytes 8-15: group g + 1
      const __m128i set1 = _mm_cmpeq_epi8(_mm_and_si128(x, select), select);
      acc = _mm_or_si128(acc, _mm_and_si128(set1, value[p]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * g), acc);
  }
  toPixelsPortable(planes, g, n, set, out);
}

#define ZEL_AVX2 __attribute__((target("avx2")))

ZEL_AVX2 inline __m256i reverseGroupsAvx2(__m256i x) {
  const __m256i order = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                         5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  return _mm256_shuffle_epi8(x, order);
}

ZEL_AVX2 void toPlanesAvx2(const std::uint8_t *px, std::int64_t n, const PlaneSet &set,
                           std::uint8_t *out) {
  const PlaneBases bases = planeBasesOf(set, n, out);
  std::int64_t g = 0;
  for (; g + 8 <= n; g += 8) {
    __m256i a =
        reverseGroupsAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(px + 8 * g)));
    __m256i b =
        reverseGroupsAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(px + 8 * g + 32)));
    for (int bit = 7;; --bit) {
      if (bases.at[bit] != nullptr) {
        const std::uint64_t bits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) |
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(b))) << 32);
        std::memcpy(bases.at[bit] + g, &bits, sizeof bits);
      }
      if (bit == bases.lowest) break;
      a = _mm256_add_epi8(a, a);
      b = _mm256_add_epi8(b, b);
    }
  }
  toPlanesPortable(px, g, n, set, out);
}

ZEL_AVX2 void toPixelsAvx2(const std::uint8_t *planes, std::int64_t n, const PlaneSet &set,
                           std::uint8_t *out) {
  // Lane 0 takes plane bytes 0 and 1, lane 1 bytes 2 and 3, each eight times.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                          2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i select = _mm256_broadcastsi128_si256(groupBitSelectSse2());
  __m256i value[8];
  for (int p = 0; p < set.count; ++p) {
    value[p] = _mm256_set1_epi8(static_cast<char>(1u << set.bit[p]));
  }
  std::int64_t g = 0;
  for (; g + 4 <= n; g += 4) {
    __m256i acc = _mm256_setzero_si256();
    for (int p = 0; p < set.count; ++p) {
      std::int32_t four;
      std::memcpy(&four, planes + p * n + g, sizeof four);
      const __m256i x = _mm256_shuffle_epi8(_mm256_set1_epi32(four), spread);
      const __m256i set1 = _mm256_cmpeq_epi8(_mm256_and_si256(x, select), select);
      acc = _mm256_or_si256(acc, _mm256_and_si256(set1, value[p]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8 * g), acc);
  }
  toPixelsPortable(planes, g, n, set, out);
}

// GFNI: one affine instruction transposes the 8 x 8 bit matrix of a group,
// byte j <-> bit 7 - j. What remains is an 8 x 8 byte transpose of eight
// groups between "eight plane bytes per group" and "eight group bytes per
// plane". Its steps, for the planes-to-pixels direction (pixels to planes runs
// them backwards):
//   load   Y0 = rows 0, 1, 4, 5 and Y1 = rows 2, 3, 6, 7 (row j: the plane of
//          bit 7 - j, groups g..g+7);
//   A      interleave the bytes of the two rows of each lane: word k = group k;
//   B      unpack 16-bit words of Y0 and Y1: lane dwords = rows 0-3 or 4-7 of
//          one group (groups 0-3 from the low halves, 4-7 from the high);
//   C      permute dwords so that each qword is rows 0-7 of one group;
//   D      the affine transpose.
#define ZEL_GFNI __attribute__((target("avx2,gfni")))

// A constant with byte j = 1 << (7 - j): the affine product with a group's
// qword as matrix gives, in byte j, bit 7 - j of the eight bytes, first byte
// in bit 7.
ZEL_GFNI inline __m256i gfniBitSelect() {
  return _mm256_set1_epi64x(0x0102040810204080ll);
}

ZEL_GFNI inline __m256i interleaveRowPairs() {
  return _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10,
                          3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
}

ZEL_GFNI inline __m256i splitRowPairs() {
  return _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10,
                          12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
}

// Row j of the transpose (the plane of bit 7 - j) for eight groups at g:
// absent planes read a zero row and write into a scratch row, so the loops
// run without branches.
struct RowStreams {
  std::uint8_t *base[8];
  std::int64_t step[8];  // all ones for a plane of the mask, 0 for the scratch row
  std::uint8_t *at(int j, std::int64_t g) const { return base[j] + (g & step[j]); }
};

RowStreams rowStreamsOf(const PlaneSet &set, std::int64_t n, std::uint8_t *out,
                        std::uint8_t *scratch) {
  RowStreams rows;
  for (int j = 0; j < 8; ++j) {
    rows.base[j] = scratch;
    rows.step[j] = 0;
  }
  for (int p = 0; p < set.count; ++p) {
    rows.base[7 - set.bit[p]] = out + p * n;
    rows.step[7 - set.bit[p]] = ~std::int64_t{0};
  }
  return rows;
}

// Rows are only byte-aligned: 64-bit halves go through the unaligned forms.
ZEL_GFNI inline void storeRowPair(const RowStreams &rows, int j0, int j1, std::int64_t g,
                                  __m128i pair) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(rows.at(j0, g)), pair);
  _mm_storeh_pi(reinterpret_cast<__m64 *>(rows.at(j1, g)), _mm_castsi128_ps(pair));
}

ZEL_GFNI inline __m128i loadRowPair(const RowStreams &rows, int j0, int j1, std::int64_t g) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows.at(j0, g))),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows.at(j1, g))));
}

ZEL_GFNI void toPlanesGfni(const std::uint8_t *px, std::int64_t n, const PlaneSet &set,
                           std::uint8_t *out) {
  if (set.count <= 2) return toPlanesAvx2(px, n, set, out);  // movemask is cheaper
  alignas(8) std::uint8_t scratch[8];
  const RowStreams rows = rowStreamsOf(set, n, out, scratch);
  const __m256i select = gfniBitSelect();
  const __m256i toRows = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  // Deinterleaves words: even words to the low qword of a lane, odd to the high.
  const __m256i splitWords = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,
                                              0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  const __m256i splitPairs = splitRowPairs();
  std::int64_t g = 0;
  for (; g + 8 <= n; g += 8) {
    // D and C backwards: rows 0-3 / 4-7 of groups 0-3 (lo) and 4-7 (hi).
    const __m256i lo = _mm256_permutevar8x32_epi32(
        _mm256_gf2p8affine_epi64_epi8(
            select, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(px + 8 * g)), 0),
        toRows);
    const __m256i hi = _mm256_permutevar8x32_epi32(
        _mm256_gf2p8affine_epi64_epi8(
            select, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(px + 8 * g + 32)), 0),
        toRows);
    // B and A backwards: y0 = rows 0, 1, 4, 5; y1 = rows 2, 3, 6, 7.
    const __m256i loSplit = _mm256_shuffle_epi8(lo, splitWords);
    const __m256i hiSplit = _mm256_shuffle_epi8(hi, splitWords);
    const __m256i y0 = _mm256_shuffle_epi8(_mm256_unpacklo_epi64(loSplit, hiSplit), splitPairs);
    const __m256i y1 = _mm256_shuffle_epi8(_mm256_unpackhi_epi64(loSplit, hiSplit), splitPairs);
    storeRowPair(rows, 0, 1, g, _mm256_castsi256_si128(y0));
    storeRowPair(rows, 4, 5, g, _mm256_extracti128_si256(y0, 1));
    storeRowPair(rows, 2, 3, g, _mm256_castsi256_si128(y1));
    storeRowPair(rows, 6, 7, g, _mm256_extracti128_si256(y1, 1));
  }
  toPlanesPortable(px, g, n, set, out);
}

ZEL_GFNI void toPixelsGfni(const std::uint8_t *planes, std::int64_t n, const PlaneSet &set,
                           std::uint8_t *out) {
  if (set.count <= 1) return toPixelsAvx2(planes, n, set, out);
  alignas(8) std::uint8_t zeros[8] = {};
  // Read only: the scratch row of absent planes is the zero row.
  const RowStreams rows = rowStreamsOf(set, n, const_cast<std::uint8_t *>(planes), zeros);
  const __m256i select = gfniBitSelect();
  const __m256i toGroups = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i interleave = interleaveRowPairs();
  std::int64_t g = 0;
  for (; g + 8 <= n; g += 8) {
    const __m256i y0 = _mm256_shuffle_epi8(
        _mm256_inserti128_si256(_mm256_castsi128_si256(loadRowPair(rows, 0, 1, g)),
                                loadRowPair(rows, 4, 5, g), 1),
        interleave);
    const __m256i y1 = _mm256_shuffle_epi8(
        _mm256_inserti128_si256(_mm256_castsi128_si256(loadRowPair(rows, 2, 3, g)),
                                loadRowPair(rows, 6, 7, g), 1),
        interleave);
    const __m256i lo = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi16(y0, y1), toGroups);
    const __m256i hi = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi16(y0, y1), toGroups);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8 * g),
                        _mm256_gf2p8affine_epi64_epi8(select, lo, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8 * g + 32),
                        _mm256_gf2p8affine_epi64_epi8(select, hi, 0));
  }
  toPixelsPortable(planes, g, n, set, out);
}

bool cpuHasGfni() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni");
}

bool cpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#endif  // ZEL_BITPLANE_X86

// Shared refusals: null buffers, a width that is not a multiple of 8 (signed
// remainder, so negative multiples pass) give false. Else *n is the number
// of eight-pixel groups, which may be 0 or negative (nothing to do).
bool groupCount(const void *in, std::int32_t width, std::int32_t height, const void *out,
                std::int64_t *n) {
  if (in == nullptr || out == nullptr || width % 8 != 0) return false;
  *n = static_cast<std::int64_t>(width / 8) * height;
  return true;
}

}  // namespace

bool kernelAvailable(Kernel kernel) {
  switch (kernel) {
    case Kernel::Portable:
      return true;
#if ZEL_BITPLANE_X86
    case Kernel::Sse2:
      return true;
    case Kernel::Avx2: {
      static const bool has = cpuHasAvx2();
      return has;
    }
    case Kernel::Gfni: {
      static const bool has = cpuHasGfni();
      return has;
    }
#else
    case Kernel::Sse2:
    case Kernel::Avx2:
    case Kernel::Gfni:
      return false;
#endif
  }
  return false;
}

Kernel bestKernel() {
  static const Kernel best = kernelAvailable(Kernel::Gfni)   ? Kernel::Gfni
                             : kernelAvailable(Kernel::Avx2) ? Kernel::Avx2
                             : kernelAvailable(Kernel::Sse2) ? Kernel::Sse2
                                                             : Kernel::Portable;
  return best;
}

const char *kernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::Portable:
      return "portable";
    case Kernel::Sse2:
      return "sse2";
    case Kernel::Avx2:
      return "avx2";
    case Kernel::Gfni:
      return "gfni";
  }
  return "?";
}

std::uint8_t *pixelsToPlanes(Kernel kernel, const std::uint8_t *pixels, std::int32_t width,
                             std::int32_t height, std::uint8_t mask, std::uint8_t *out) {
  std::int64_t n = 0;
  if (!groupCount(pixels, width, height, out, &n)) return nullptr;
  const PlaneSet set = planeSetOf(mask);
  if (n <= 0 || set.count == 0) return out;
  if (!kernelAvailable(kernel)) kernel = Kernel::Portable;
  switch (kernel) {
#if ZEL_BITPLANE_X86
    case Kernel::Gfni:
      toPlanesGfni(pixels, n, set, out);
      break;
    case Kernel::Avx2:
      toPlanesAvx2(pixels, n, set, out);
      break;
    case Kernel::Sse2:
      toPlanesSse2(pixels, n, set, out);
      break;
#endif
    default:
      toPlanesPortable(pixels, 0, n, set, out);
      break;
  }
  return out;
}

std::uint8_t *planesToPixels(Kernel kernel, const std::uint8_t *planes, std::int32_t width,
                             std::int32_t height, std::uint8_t mask, std::uint8_t *out) {
  std::int64_t n = 0;
  if (!groupCount(planes, width, height, out, &n)) return nullptr;
  if (n <= 0) return out;
  const PlaneSet set = planeSetOf(mask);
  if (!kernelAvailable(kernel)) kernel = Kernel::Portable;
  switch (kernel) {
#if ZEL_BITPLANE_X86
    case Kernel::Gfni:
      toPixelsGfni(planes, n, set, out);
      break;
    case Kernel::Avx2:
      toPixelsAvx2(planes, n, set, out);
      break;
    case Kernel::Sse2:
      toPixelsSse2(planes, n, set, out);
      break;
#endif
    default:
      toPixelsPortable(planes, 0, n, set, out);
      break;
  }
  return out;
}

}  // namespace zel::bitplane
