#include "shutdown_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <cerrno>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_writeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// Async-signal-safe: one write, errno kept. A full socket drops the byte;
// one already waiting does the work.
void onSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  const int fd = g_writeFd.load();
  if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
    // nothing to do in here
  }
  errno = saved;
}

}  // namespace

ShutdownSignals::ShutdownSignals(QWidget *window) : m_window(window) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds) != 0) return;
  g_writeFd = m_fds[0];
  m_notifier = new QSocketNotifier(m_fds[1], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &ShutdownSignals::readSignal);
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) {
    ::sigaction(kSignals[i], &action, &m_saved[i]);
    // A signal ignored from the start (nohup, a background job) stays so.
    if (m_saved[i].sa_handler == SIG_IGN) ::sigaction(kSignals[i], &m_saved[i], nullptr);
  }
}

ShutdownSignals::~ShutdownSignals() {
  if (m_fds[0] < 0) return;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &m_saved[i], nullptr);
  g_writeFd = -1;
  delete m_notifier;
  ::close(m_fds[0]);
  ::close(m_fds[1]);
}

void ShutdownSignals::readSignal() {
  unsigned char bytes[16];
  const ssize_t n = ::read(m_fds[1], bytes, sizeof bytes);
  if (n <= 0 || m_received != 0) return;
  m_received = bytes[0];
  m_window->close();
  // A modal dialog's own event loop ends as well.
  QCoreApplication::exit(0);
}
