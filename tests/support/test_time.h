// Hang guards for the tests. A guard is the longest a test waits for
// something that must happen; the wait ends as soon as it does, so a generous
// guard costs nothing on a good run and only bounds a hung one. Sanitizer
// builds run every step several times slower, so the guards grow with the
// build (TRELVANE_TEST_TIME_SCALE, set by the build).
#pragma once

#ifndef TRELVANE_TEST_TIME_SCALE
#define TRELVANE_TEST_TIME_SCALE 1
#endif

namespace testtime {

constexpr int kScale = TRELVANE_TEST_TIME_SCALE;

// A guard chosen for a plain build, scaled for this one.
constexpr int guardMs(int plainMs) {
  return plainMs * kScale;
}

// The budget of the TRY_* macros: far beyond Qt's default of 5 s, which an
// oversubscribed machine can use up.
constexpr int kTryMs = guardMs(30000);

}  // namespace testtime

// QTRY_VERIFY and QTRY_COMPARE with the scaled budget.
#define TRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, testtime::kTryMs)
#define TRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, testtime::kTryMs)
