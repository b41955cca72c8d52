/*
 * Decides from the environment whether a new window can reach a display server, by reading
 * QT_QPA_PLATFORM first and then the display variable that platform needs.
 */
#include "display_probe.h"

#include <cstdlib>
#include <string>

namespace platform {

bool canShowWindow() {
#if defined(_WIN32)
  return true;
#else
  const auto set = [](const char *var) {
    const char *v = std::getenv(var);
    return v != nullptr && *v != '\0';
  };
  const char *platform = std::getenv("QT_QPA_PLATFORM");
  const std::string qpa = platform != nullptr ? platform : "";
  if (qpa.empty()) return set("DISPLAY") || set("WAYLAND_DISPLAY");
  if (qpa.rfind("xcb", 0) == 0) return set("DISPLAY");
  if (qpa.rfind("wayland", 0) == 0) {
    // A wayland platform list that also names xcb can fall back to X11, so DISPLAY alone is enough
    // here.
    return set("WAYLAND_DISPLAY") || (qpa.find("xcb") != std::string::npos && set("DISPLAY"));
  }
  return true;  // offscreen, minimal, vnc, eglfs and the like need no display server
#endif
}

}  // namespace platform
