// The bit-plane timing computation and the frequency margin, value by value.
#include <gtest/gtest.h>

#include <map>

#include "timing.h"

namespace {

using zel::PlaneTiming;
using zel::TimingMode;

// One row: the inputs passed to computePlaneTiming, the result it must return, and on success the
// mode and the timing registers that must be nonzero.
struct TimingCase {
  const char *name;
  // dmdType 0 means no DMD has been inquired, which behaves like offset 30 per
  // no_dmd_inquired_uses_offset_30. Gray bits 1 and 16 are accepted, while 0 and 17 are refused
  // with ZEL_E_GRAY.
  uint32_t dmdType, grayBits, activeTime, blankTime;
  ZelResult result;
  // Compared only when the result is ZEL_OK, so refused rows may carry any mode.
  TimingMode mode;
  std::map<uint32_t, uint32_t> nonZero;  // register -> value; all other timing registers 0
};

// Lets gtest print a failing row by its name instead of a byte dump.
void PrintTo(const TimingCase &c, std::ostream *os) {
  *os << c.name;
}

// Flattens a PlaneTiming into register number to value. Plane tick i goes to register 110 - i, so
// index 0 lands on 110 and later planes count down toward 96, and sequence word i goes to 111 + i.
std::map<uint32_t, uint32_t> registersOf(const PlaneTiming &t) {
  std::map<uint32_t, uint32_t> regs;
  for (uint32_t i = 0; i < zel::kPlaneTimeCount; ++i) regs[110 - i] = t.planeTicks[i];
  for (uint32_t i = 0; i < zel::kSequenceRegCount; ++i) regs[111 + i] = t.sequence[i];
  return regs;
}

class PlaneTimingTable : public ::testing::TestWithParam<TimingCase> {};

// The sentinel in planeTicks[0] shows that a refusal leaves the output as it was. On success the
// whole register map is compared.
TEST_P(PlaneTimingTable, GivesExactRegisterValues) {
  const TimingCase &c = GetParam();
  PlaneTiming t;
  t.planeTicks[0] = 0xDEADBEEF;  // must stay untouched on a refusal
  // Asserted first, so a wrong result ends the row before any field is read.
  ASSERT_EQ(zel::computePlaneTiming(c.grayBits, c.activeTime, c.blankTime, c.dmdType, &t),
            c.result);
  if (c.result != ZEL_OK) {
    EXPECT_EQ(t.planeTicks[0], 0xDEADBEEFu);
    return;
  }
  EXPECT_EQ(t.mode, c.mode);
  std::map<uint32_t, uint32_t> expected;
  // Every register from 96 to 117 is expected to be 0 unless the row lists it. Because whole maps
  // are compared, a stray nonzero value or a key outside that range also fails the row.
  for (uint32_t r = 96; r <= 117; ++r) expected[r] = 0;
  for (const auto &[r, v] : c.nonZero) expected[r] = v;
  EXPECT_EQ(registersOf(t), expected);
}

// One-letter aliases keep the table rows short.
constexpr TimingMode N = TimingMode::Normal;
constexpr TimingMode F = TimingMode::FastClear;

// Expected values come from an independent model of the single/double rules.
// The "edge" rows sit where a plane or offset value lies within rounding
// distance of an integer, so an implementation that uses the wrong precision
// for any step lands one tick off.
const TimingCase kCases[] = {
    {"operator_call", 2, 1, 5000, 0, ZEL_OK, N, {{111, 240000}}},
    {"dmd095_g8_blank100",
     1,
     8,
     20000,
     100,
     ZEL_OK,
     N,
     {{113, 2766},
      {112, 5797},
      {110, 7529},
      {109, 15058},
      {108, 30117},
      {107, 60235},
      {106, 120470},
      {105, 240941},
      {104, 481882}}},
    {"dmd095_g8_blank0",
     1,
     8,
     20000,
     0,
     ZEL_OK,
     N,
     {{111, 3764},
      {110, 7529},
      {109, 15058},
      {108, 30117},
      {107, 60235},
      {106, 120470},
      {105, 240941},
      {104, 481882}}},
    {"fast_clear_g4",
     2,
     4,
     600,
     200,
     ZEL_OK,
     F,
     {{113, 4062}, {112, 3329}, {116, 5249}, {114, 9089}, {115, 654}, {117, 654}, {108, 15360}}},
    {"neither_mode_blank_short", 2, 4, 600, 100, ZEL_E_FAIL, N, {}},
    {"no_dmd_inquired_uses_offset_30", 0, 1, 5000, 0, ZEL_OK, N, {{111, 240000}}},
    {"gray_0", 2, 0, 5000, 0, ZEL_E_GRAY, N, {}},
    {"gray_17", 2, 17, 5000, 0, ZEL_E_GRAY, N, {}},
    // Mode boundaries (o = 30: T = 43 * k; fast clear needs 13.64 * k <= a <= T, b >= 129).
    {"active_equals_threshold",
     2,
     4,
     645,
     0,
     ZEL_OK,
     N,
     {{111, 2064}, {110, 4128}, {109, 8256}, {108, 16512}}},
    {"below_threshold_no_blank", 2, 4, 644, 0, ZEL_E_FAIL, N, {}},
    {"below_threshold_min_fast_blank",
     2,
     4,
     644,
     129,
     ZEL_OK,
     F,
     {{108, 16486}, {112, 3470}, {113, 654}, {114, 9652}, {115, 654}, {116, 5530}, {117, 654}}},
    {"blank_equals_min_plane",
     2,
     4,
     5000,
     43,
     ZEL_OK,
     N,
     {{108, 128000}, {109, 64000}, {110, 32000}, {112, 17409}, {113, 654}}},
    {"blank_one_below_min_plane", 2, 4, 5000, 42, ZEL_E_FAIL, N, {}},
    {"fast_clear_min_active",
     2,
     4,
     205,
     129,
     ZEL_OK,
     F,
     {{108, 5248}, {112, 2065}, {113, 654}, {114, 4033}, {115, 654}, {116, 2721}, {117, 654}}},
    {"below_fast_clear_min_active", 2, 4, 204, 129, ZEL_E_FAIL, N, {}},
    {"dmd095_threshold",
     1,
     4,
     840,
     0,
     ZEL_OK,
     N,
     {{108, 21504}, {109, 10752}, {110, 5376}, {111, 2688}}},
    {"dmd095_fast_clear",
     1,
     4,
     839,
     168,
     ZEL_OK,
     F,
     {{108, 21478}, {112, 4718}, {113, 654}, {114, 12772}, {115, 654}, {116, 7402}, {117, 654}}},
    // Precision edges.
    {"edge_float_plane_rounds_up", 2, 2, 1001, 0, ZEL_OK, N, {{110, 32032}, {111, 16016}}},
    {"edge_plane_by_float_inverse",
     2,
     8,
     12771,
     0,
     ZEL_OK,
     N,
     {{111, 2403},
      {110, 4807},
      {109, 9615},
      {108, 19231},
      {107, 38463},
      {106, 76926},
      {105, 153853},
      {104, 307706}}},
    {"edge_blank_offset_in_double", 2, 1, 5000, 123457, ZEL_OK, N, {{112, 241409}, {113, 5924526}}},
    {"edge_stored_as_float", 2, 1, 5000, 1000000, ZEL_OK, N, {{112, 241409}, {113, 47998592}}},
    {"edge_fast_clear_planes",
     2,
     6,
     1050,
     129,
     ZEL_OK,
     F,
     {{106, 25600},
      {107, 12800},
      {108, 6400},
      {112, 2209},
      {113, 654},
      {114, 4609},
      {115, 654},
      {116, 3009},
      {117, 654}}},
    // Plane values beyond 32 bits keep their low 32 bits.
    {"g16_large_active_wraps",
     2,
     16,
     4000000000u,
     0,
     ZEL_OK,
     N,
     {{96, 1512177664},
      {97, 756088832},
      {98, 2525528064u},
      {99, 3410247680u},
      {100, 1705123840},
      {101, 3000045568u},
      {102, 1500022784},
      {103, 750011392},
      {104, 375005696},
      {105, 187502848},
      {106, 93751424},
      {107, 46875712},
      {108, 23437856},
      {109, 11718928},
      {110, 5859464},
      {111, 2929732}}},
    {"g16_fast_clear",
     2,
     16,
     1000001,
     500,
     ZEL_OK,
     F,
     {{96, 24000390},
      {97, 12000195},
      {98, 6000097},
      {99, 3000048},
      {100, 1500024},
      {101, 750012},
      {102, 375006},
      {103, 187503},
      {104, 93751},
      {105, 46875},
      {106, 23437},
      {107, 11718},
      {108, 5859},
      {112, 2141},
      {113, 18462},
      {114, 4339},
      {115, 654},
      {116, 2874},
      {117, 654}}},
};

// Each instance is named after its row, so row names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PlaneTimingTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Only 1 to 0x40000000 is accepted. Inside that range, a frequency whose p is 0 is refused, as
// 39967 and 40000 show, and the margin grows as p falls: p = 3 gives 1 and p = 1 gives 3.
TEST(FrameMargin, FollowsTheFrequency) {
  struct {
    uint32_t f;
    ZelResult result;
    uint32_t margin;
  } const cases[] = {
      {0, ZEL_E_TIMING, 0},     {0x40000001u, ZEL_E_TIMING, 0},
      {1, ZEL_OK, 0},           {0x40000000u, ZEL_OK, 0},  // 48 MHz / f is 0: p wraps, margin 0
      {39867, ZEL_OK, 0},                                  // p = 4
      {39868, ZEL_OK, 1},                                  // p = 3
      {39966, ZEL_OK, 3},                                  // p = 1
      {39967, ZEL_E_TIMING, 0},                            // p = 0: no margin
      {40000, ZEL_E_TIMING, 0}, {40001, ZEL_OK, 0},        // 48 MHz / f = 1199: p wraps
  };
  for (const auto &c : cases) {
    // Sentinel that shows whether the function wrote the margin.
    uint32_t margin = 0xABCDu;
    EXPECT_EQ(zel::frameMarginForFrequency(c.f, &margin), c.result) << c.f;
    // On a refusal the margin must still hold the sentinel; on success it must equal the row's
    // value.
    EXPECT_EQ(margin, c.result == ZEL_OK ? c.margin : 0xABCDu) << c.f;
  }
}

}  // namespace
