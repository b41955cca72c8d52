// Helpers for the DMD object's tests: the simulated board on the process-wide
// bus, its display record, the start-up warning box and standard output.
#pragma once

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/bus.h"
#include "board/display.h"
#include "stream_capture.h"

namespace dmdtest {

// A programmed board with a 1920 x 1080 DMD and memory the adapter finds.
inline std::shared_ptr<sim::Board> useBoard() {
  sim::BoardConfig config = sim::BoardConfig::programmed();
  config.dmdType = 1;
  config.memoryMiB = 2048;
  return sim::Bus::instance().reset({config}).at(0);
}

inline std::shared_ptr<sim::DisplayModel> display(const std::shared_ptr<sim::Board> &board) {
  return sim::displayModel(*board);
}

// The frame each recorded trigger showed, in order.
inline std::vector<int> triggeredFrames(const sim::DisplayModel &model) {
  std::vector<int> frames;
  for (const sim::DisplayEvent &e : model.events())
    if (e.kind == sim::DisplayEvent::Trigger) frames.push_back(e.frame);
  return frames;
}

inline int countEvents(const sim::DisplayModel &model, sim::DisplayEvent::Kind kind) {
  int n = 0;
  for (const sim::DisplayEvent &e : model.events()) n += e.kind == kind ? 1 : 0;
  return n;
}

// The black frame the DMD object puts behind every mask, in the working folder.
inline void writeBlackFrame() {
  QImage black(1024, 768, QImage::Format_Mono);
  black.fill(0);
  black.save(QStringLiteral("allblack.bmp"));
}

// Closes every message box that appears while it lives, remembering what it
// showed. The box runs its own event loop, in which the polling timer fires.
class WarningBoxCloser {
 public:
  struct Seen {
    QString title, text;
    QWidget *parent;
  };

  WarningBoxCloser() {
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      m_seen.push_back({box->windowTitle(), box->text(), box->parentWidget()});
      box->done(QMessageBox::Ok);
    });
    m_timer.start();
  }
  const std::vector<Seen> &seen() const { return m_seen; }

 private:
  QTimer m_timer;
  std::vector<Seen> m_seen;
};

using ::StdoutCapture;

}  // namespace dmdtest
