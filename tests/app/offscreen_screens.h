#pragma once

// Qt 5's offscreen platform never frees its screen objects (a cycle that the
// leak checker of the sanitizer build reports at exit). Holding the screens
// from a global keeps them reachable, as they are while the program runs.

#include <QGuiApplication>
#include <QList>
#include <QScreen>

inline void keepScreensReachable() {
  static QList<QScreen *> *screens = new QList<QScreen *>;
  *screens = QGuiApplication::screens();
}
