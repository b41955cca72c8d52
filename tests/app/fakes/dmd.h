#pragma once

// Stand-in for the DMD object: records each call; the test emits
// signalDMDCleared itself, from whichever thread it likes.

#include <QObject>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "fake_log.h"

class DMD : public QObject {
  Q_OBJECT

 public:
  DMD(QString identifier, QWidget *parent) : QObject(parent) {
    Q_UNUSED(identifier);
    last() = this;
  }
  ~DMD() override { last() = nullptr; }
  static DMD *&last() {
    static DMD *p = nullptr;
    return p;
  }

  int loadMasks(QStringList paths, bool nsFlip, bool weFlip) {
    FakeLog::add(QString("loadMasks %1 ns=%2 we=%3")
                     .arg(paths.join(QLatin1Char(',')), nsFlip ? "true" : "false",
                          weFlip ? "true" : "false"));
    return 0;
  }
  int prepareSequence() {
    FakeLog::add("prepareSequence");
    return 1;
  }
  int showNextMask(int ms) {
    FakeLog::add(QString("show %1").arg(ms));
    if (failNextShow) failed = true;
    return 0;
  }
  int stopSequence() {
    FakeLog::add("stopSequence");
    if (onStopSequence) onStopSequence();
    return 0;
  }
  int abortSequence() {
    FakeLog::add("abortSequence");
    return 0;
  }
  // Whether an advance failed, as the test says: at once, or with the next
  // showNextMask.
  bool advanceFailed() const { return failed; }
  bool failed = false;
  bool failNextShow = false;
  // Run inside stopSequence, at the end of a run: the button reads "RUN" and
  // the window's slot has not returned yet.
  std::function<void()> onStopSequence;

 signals:
  void signalDMDCleared();
};
