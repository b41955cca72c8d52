#pragma once

#include <QObject>
#include <csignal>

class QSocketNotifier;
class QWidget;

// SIGINT, SIGTERM and SIGHUP (Ctrl-C, a kill, a logout or a shutdown) close
// the window as its close button does, so that a run going is stopped first,
// then end the event loop, modal dialogs included. The handler only writes
// the signal's number to a socket; the event loop reads it.
class ShutdownSignals : public QObject {
 public:
  // One at a time: the handlers write to this object's socket.
  explicit ShutdownSignals(QWidget *window);
  // Puts the earlier handlers back.
  ~ShutdownSignals() override;
  ShutdownSignals(const ShutdownSignals &) = delete;
  ShutdownSignals &operator=(const ShutdownSignals &) = delete;

  // The signal that closed the window; 0 while none has.
  int received() const { return m_received; }

 private:
  void readSignal();

  QWidget *m_window;
  int m_fds[2] = {-1, -1};
  QSocketNotifier *m_notifier = nullptr;
  int m_received = 0;
  struct sigaction m_saved[3] = {};
};
