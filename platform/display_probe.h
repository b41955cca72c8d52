// Whether this process can show a window: toolkits such as Qt end the whole
// process when they cannot reach a display server, so code that shows a
// window only as a courtesy asks first.
#pragma once

namespace platform {

// True when a window created now would reach a display: always on Windows;
// elsewhere it depends on the display server the environment names and on
// the platform plugin Qt is told to use (offscreen and the like need none).
bool canShowWindow();

}  // namespace platform
