/*
 * Checks platform::canShowWindow against combinations of QT_QPA_PLATFORM, DISPLAY and
 * WAYLAND_DISPLAY. Each parameter sets or unsets all three, and the fixture, which saves their
 * values when it is constructed, before the test body runs, restores them in TearDown.
 */
#include "display_probe.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace {

// nullptr: unset.
struct Case {
  const char *qpaPlatform;
  const char *display;
  const char *waylandDisplay;
  bool shown;
};

void setOrUnset(const char *name, const char *value) {
  if (value != nullptr) {
    // Overwrites any value the variable already has.
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

class CanShowWindow : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    // Variables that were absent before are unset again, so later cases start from the original
    // environment.
    for (const auto &[name, value] : m_saved) setOrUnset(name, value ? value->c_str() : nullptr);
  }

 private:
  static std::optional<std::string> get(const char *name) {
    const char *v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  // Initialised at construction, before the test body changes anything.
  const std::pair<const char *, std::optional<std::string>> m_saved[3] = {
      {"QT_QPA_PLATFORM", get("QT_QPA_PLATFORM")},
      {"DISPLAY", get("DISPLAY")},
      {"WAYLAND_DISPLAY", get("WAYLAND_DISPLAY")}};
};

TEST_P(CanShowWindow, NeedsTheDisplayServerOfThePlatformInUse) {
  const Case &c = GetParam();
  setOrUnset("QT_QPA_PLATFORM", c.qpaPlatform);
  setOrUnset("DISPLAY", c.display);
  setOrUnset("WAYLAND_DISPLAY", c.waylandDisplay);
  EXPECT_EQ(platform::canShowWindow(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, CanShowWindow,
    ::testing::Values(
        // No platform chosen: either display server will do; empty is unset.
        Case{nullptr, ":0", nullptr, true}, Case{nullptr, nullptr, "wayland-0", true},
        Case{nullptr, nullptr, nullptr, false}, Case{"", "", "", false},
        // X only through DISPLAY, Wayland through WAYLAND_DISPLAY or its X fallback.
        Case{"xcb", ":0", nullptr, true}, Case{"xcb", nullptr, "wayland-0", false},
        Case{"xcb:foo", nullptr, nullptr, false}, Case{"wayland", nullptr, "wayland-0", true},
        Case{"wayland", ":0", nullptr, false}, Case{"wayland;xcb", ":0", nullptr, true},
        // Platforms that draw without a display server.
        Case{"offscreen", nullptr, nullptr, true}, Case{"minimal", nullptr, nullptr, true}));

}  // namespace
