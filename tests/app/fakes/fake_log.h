#pragma once

// What the stand-in instruments were asked to do, in order. Each entry can
// carry where the (real, simulated) stage stood at that moment.

#include <QStringList>
#include <functional>

struct FakeLog {
  static QStringList &events() {
    static QStringList list;
    return list;
  }
  static std::function<QString()> &where() {
    static std::function<QString()> f;
    return f;
  }
  static void add(const QString &event) { events() << event + (where() ? where()() : QString()); }
};
