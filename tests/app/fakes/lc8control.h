/*
 * Records each lamp command the window sends in FakeLog, as text such as "S1 0" or "INTQ", and
 * lets the test emit the lamp's replies as signals.
 */
#pragma once

// Stand-in for the lamp controller: records the commands; the test emits the
// lamp's replies as signals.

#include <QObject>
#include <QString>

#include "fake_log.h"

class LC8Control : public QObject {
  Q_OBJECT

 public:
  // Each new instance replaces last(), through which a test reaches the controller the window
  // built.
  explicit LC8Control(QObject *parent = nullptr) : QObject(parent) { last() = this; }
  static LC8Control *&last() {
    static LC8Control *p = nullptr;
    return p;
  }

  void openPort(const QString &name) { FakeLog::add("openPort " + name); }
  void closePort() { FakeLog::add("closePort"); }

 public slots:
  void shutterOpen(int msec = 0) { FakeLog::add(QString("S1 %1").arg(msec)); }
  void shutterClose() { FakeLog::add("S0"); }
  void intensityUp() { FakeLog::add("INT1"); }
  void intensityDown() { FakeLog::add("INT2"); }
  void intensityStop() { FakeLog::add("INT0"); }
  void queryIntensity() { FakeLog::add("INTQ"); }

 signals:
  void signalConnected();
  void signalIntensity(int percent);
  void signalShutterOpen();
};
