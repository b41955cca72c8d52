// Shared view of the stage library's entry-point table (tango_entry_points.def):
// the C++ types of the argument kinds, parameter and argument lists built from
// a row's kinds, the position of every named entry point and the name list in
// lookup order. Used by the wrapper and by the simulated stage library.
#pragma once

#include <cstddef>
#include <iterator>

// Argument kinds of the table rows.
#define TANGO_KIND_I int
#define TANGO_KIND_D double
#define TANGO_KIND_B unsigned char
#define TANGO_KIND_S const char *
#define TANGO_KIND_P void *
#define TANGO_KIND_PI int *
#define TANGO_KIND_PD double *

// TANGO_PARAMS_n(kinds): "T1 p1, T2 p2, ..."; TANGO_LEAD_PARAMS_n: the same
// after a comma (to follow the instance id); TANGO_LEAD_ARGS_n: ", p1, p2, ...".
// Used as TANGO_PARAMS_##arity kinds, where kinds is the row's parenthesised list.
#define TANGO_PARAMS_0()
#define TANGO_PARAMS_1(a) TANGO_KIND_##a p1
#define TANGO_PARAMS_2(a, b) TANGO_PARAMS_1(a), TANGO_KIND_##b p2
#define TANGO_PARAMS_3(a, b, c) TANGO_PARAMS_2(a, b), TANGO_KIND_##c p3
#define TANGO_PARAMS_4(a, b, c, d) TANGO_PARAMS_3(a, b, c), TANGO_KIND_##d p4
#define TANGO_PARAMS_5(a, b, c, d, e) TANGO_PARAMS_4(a, b, c, d), TANGO_KIND_##e p5
#define TANGO_PARAMS_6(a, b, c, d, e, f) TANGO_PARAMS_5(a, b, c, d, e), TANGO_KIND_##f p6
#define TANGO_PARAMS_7(a, b, c, d, e, f, g) TANGO_PARAMS_6(a, b, c, d, e, f), TANGO_KIND_##g p7

#define TANGO_LEAD_PARAMS_0()
#define TANGO_LEAD_PARAMS_1(...) , TANGO_PARAMS_1(__VA_ARGS__)
#define TANGO_LEAD_PARAMS_2(...) , TANGO_PARAMS_2(__VA_ARGS__)
#define TANGO_LEAD_PARAMS_3(...) , TANGO_PARAMS_3(__VA_ARGS__)
#define TANGO_LEAD_PARAMS_4(...) , TANGO_PARAMS_4(__VA_ARGS__)
#define TANGO_LEAD_PARAMS_5(...) , TANGO_PARAMS_5(__VA_ARGS__)
#define TANGO_LEAD_PARAMS_6(...) , TANGO_PARAMS_6(__VA_ARGS__)
#define TANGO_LEAD_PARAMS_7(...) , TANGO_PARAMS_7(__VA_ARGS__)

#define TANGO_LEAD_ARGS_0()
#define TANGO_LEAD_ARGS_1(a) , p1
#define TANGO_LEAD_ARGS_2(a, b) , p1, p2
#define TANGO_LEAD_ARGS_3(a, b, c) , p1, p2, p3
#define TANGO_LEAD_ARGS_4(a, b, c, d) , p1, p2, p3, p4
#define TANGO_LEAD_ARGS_5(a, b, c, d, e) , p1, p2, p3, p4, p5
#define TANGO_LEAD_ARGS_6(a, b, c, d, e, f) , p1, p2, p3, p4, p5, p6
#define TANGO_LEAD_ARGS_7(a, b, c, d, e, f, g) , p1, p2, p3, p4, p5, p6, p7

namespace tango {

constexpr int kTablePositions = 230;

// Table position of every named entry point, e.g. tango::LSX_MoveRel == 9.
enum Position : int {
#define TANGO_ENTRY(position, name, forwarder, tested, arity, kinds) name = position,
#define TANGO_LIFECYCLE(position, name) name = position,
#include "tango_entry_points.def"
};

struct NamedEntry {
  int position;
  const char *name;
  bool tested;  // a failed lookup marks the library as incomplete
};

// Every named position in lookup (table) order.
constexpr NamedEntry kNamedEntries[] = {
#define TANGO_ENTRY(position, name, forwarder, tested, arity, kinds) {position, #name, tested},
#define TANGO_LIFECYCLE(position, name) {position, #name, true},
#include "tango_entry_points.def"
};

namespace detail {
constexpr int kAllPositions[] = {
#define TANGO_ENTRY(position, name, forwarder, tested, arity, kinds) position,
#define TANGO_UNNAMED(position, forwarder, arity, kinds) position,
#define TANGO_LIFECYCLE(position, name) position,
#include "tango_entry_points.def"
};

constexpr bool positionsAreConsecutive() {
  for (std::size_t i = 0; i < std::size(kAllPositions); ++i) {
    if (kAllPositions[i] != static_cast<int>(i) + 1) return false;
  }
  return std::size(kAllPositions) == kTablePositions;
}

constexpr int testedCount() {
  int n = 0;
  for (const NamedEntry &e : kNamedEntries) n += e.tested ? 1 : 0;
  return n;
}
}  // namespace detail

static_assert(detail::positionsAreConsecutive(), "table rows must run 1..230 in order");
static_assert(std::size(kNamedEntries) == 225, "225 positions carry a name");
static_assert(detail::testedCount() == 223, "only two named positions are optional");

}  // namespace tango
