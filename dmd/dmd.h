// DMD: the program's handle on the DMD light engine. It owns the device
// adapter, turns a run's masks into a frame list (every mask followed by the
// black frame), sets the board up for a run and shows one mask for a timed
// interval, reporting the end of the interval by signalDMDCleared once the
// black frame is shown.
//
// Threads: every public operation runs on the GUI thread; the display timer's
// callback runs on the timer thread, advances the display there and emits
// signalDMDCleared from there (receivers in the GUI thread get it queued).
// One adapter operation runs at a time across both threads. abortSequence,
// stopSequence and the destructor cancel the timers of the run and wait for a
// callback already running, without holding the adapter's serialisation
// (that callback needs it); once they return, no callback of the run reaches
// the adapter or emits anything.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "oneshot_timer.h"
#include "zel_adapter.h"

class QWidget;

class DMD : public QObject {
  Q_OBJECT

 public:
  // Readies the display timer and starts the image library's warm-up in the
  // background, then opens the board; when it cannot, shows the "OpenDev FAIL"
  // warning box (modal, on `parent`) and stays usable: every step is then
  // refused by the adapter while the display timer keeps a run's timing.
  DMD(QString identifier, QWidget *parent);
  // Cancels the display timer and waits for a running callback; the display
  // itself is left as it is.
  ~DMD() override;

  // Builds the frame list [M1, black, M2, black, ...] and hands it to the
  // adapter. With a flip set, each mask is mirrored into a copy beside it and
  // the copy is used; a mask whose copy this call could not write, or would
  // write onto a file the run reads, enters as an empty path, which the
  // download shows as a black frame, and is named on standard error. -1 for
  // an empty list, else 0.
  int loadMasks(QStringList paths, bool nsFlip, bool weFlip);
  // Downloads the frames and starts the display; names on standard error
  // each mask (or copy) the library could not convert, and the black frame
  // when it could not. 1, or -1 when the trigger extension is refused.
  int prepareSequence();
  // Advances to the next frame; for ms > 0 arms the display timer, whose end
  // advances to the black frame and emits signalDMDCleared.
  int showNextMask(int ms);
  // Cancels the display timer (waiting for a running callback), then stops
  // the display. 0.
  int stopSequence();
  // Disarms, then as stopSequence.
  int abortSequence();
  // True once an advance (showNextMask or the display timer's) has failed
  // after prepareSequence downloaded the frames and started the display: the
  // board no longer shows what the run asks for. A board that did not open
  // or download never sets it. Cleared by the next prepareSequence.
  bool advanceFailed() const { return m_advanceFailed; }

  // The display timer's callback: `user` is the DMD object.
  static void dmdClearTimerProc(platform::TimerId id, std::uintptr_t user);
  // Advances to the black frame; emits signalDMDCleared while armed.
  int onClearTimer();

  // Where the mirrored copy of a mask is saved: "_mirrored" inserted before
  // the extension of the file name, or appended when it has none.
  static QString mirroredPath(const QString &path);

  // Read-only view of the adapter, for tests.
  const ZelAdapter &adapter() const { return m_adapter; }

 signals:
  void signalDMDCleared();

 private:
  void cancelTimers();
  void finishWarmUp();
  void noteAdvance(ZelResult result);
  void reportUnconvertedMasks();

  ZelAdapter m_adapter;
  // A timer started by showNextMask may report its end; cleared by abort only.
  std::atomic<bool> m_armed{false};
  // Set by prepareSequence once the display runs on downloaded frames.
  std::atomic<bool> m_displayStarted{false};
  std::atomic<bool> m_advanceFailed{false};
  // The masks of the latest loadMasks, in order: each one's frame file (empty
  // when it has none) and whether its line on standard error is out.
  struct MaskFrame {
    QString mask;
    std::string frame;
    bool reported;
  };
  std::vector<MaskFrame> m_maskFrames;
  // Guards m_timers.
  std::mutex m_timerMutex;
  // Timers of this object that are pending or whose callback is running. A
  // callback whose identifier is no longer here has been cancelled and does
  // nothing.
  std::set<platform::TimerId> m_timers;
  // Converts the black frame once in the background, so that the image
  // library's first-use costs are paid before a run rather than within it.
  std::thread m_warmUp;
};
