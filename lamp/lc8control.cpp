#include "lc8control.h"

#include <poll.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "oneshot_timer.h"
#include "serial_port_name.h"

namespace {

// Commands, each ended by a carriage return (no line feed).
constexpr char kFrontPanel[] = "CNT0\r";
constexpr char kRemote[] = "CNT1\r";
constexpr char kLampOn[] = "L1\r";
constexpr char kLampOff[] = "L0\r";
constexpr char kShutterOpen[] = "S1\r";
constexpr char kShutterClose[] = "S0\r";
constexpr char kIntensityUp[] = "INT1\r";
constexpr char kIntensityDown[] = "INT2\r";
constexpr char kIntensityStop[] = "INT0\r";
constexpr char kIntensityQuery[] = "INTQ\r";

// How long a command waits, at most, for the operating system to take bytes
// it could not take at once (a lamp that stopped reading); not the wire.
constexpr int kWriteTimeoutMs = 200;

// The far end is gone (adapter unplugged, lamp process ended): the port's
// descriptor reports a hang-up or an error. A full output buffer does not.
bool hungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 0) < 0 && errno == EINTR) {
  }
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

LC8Control::LC8Control(QObject *parent) : QObject(parent), m_port(new QSerialPort) {
  m_port->setBaudRate(QSerialPort::Baud9600);
  m_port->setDataBits(QSerialPort::Data8);
  m_port->setParity(QSerialPort::NoParity);
  m_port->setStopBits(QSerialPort::OneStop);
  // Connected once: the port object is never replaced, so every reopen is
  // read through this one connection and each byte reaches the parser once.
  connect(m_port, &QSerialPort::readyRead, this, &LC8Control::slotReadSerialPort);
  // When the far end goes away (adapter unplugged, simulated lamp stopped),
  // the port reports a read or resource error on every turn of the event
  // loop; closing on the first one keeps the thread from spinning, and a
  // later openPort works again. Commands do not go through the port object,
  // so these errors come from its reading; the descriptor is still asked, so
  // that the port closes only when it reports the far end gone.
  connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
    if ((error == QSerialPort::ReadError || error == QSerialPort::ResourceError) &&
        m_port->isOpen() && hungUp(m_port->handle())) {
      closeNow();
    }
  });
}

LC8Control::~LC8Control() {
  // Waits for a shutter callback that is running; a close it has already
  // queued dies with this object.
  for (const std::uint32_t id : qAsConst(m_shutterTimers)) platform::timerKill(id);
  if (m_port->isOpen()) {
    sendPending(kWriteTimeoutMs);
    closeNow();
  }
  delete m_port;
}

void LC8Control::openPort(const QString &name) {
  m_port->setPortName(QString::fromStdString(platform::serialPortDevice(name.toStdString())));
  if (!m_port->open(QIODevice::ReadWrite)) return;
  // Delivers what a stalled lamp left waiting, once the system takes it.
  m_writable = new QSocketNotifier(m_port->handle(), QSocketNotifier::Write, this);
  m_writable->setEnabled(false);
  connect(m_writable, &QSocketNotifier::activated, this, [this] { sendPending(0); });
  commandControl();
}

void LC8Control::closePort() {
  if (!m_port->isOpen()) return;
  frontPanelControl();
  closeNow();
}

// Bytes not yet with the system are dropped with the port. The notifier may
// be the one whose signal is being handled: it goes later.
void LC8Control::closeNow() {
  if (m_writable != nullptr) {
    m_writable->setEnabled(false);
    m_writable->deleteLater();
    m_writable = nullptr;
  }
  m_pending.clear();
  m_port->close();
}

bool LC8Control::isOpen() const {
  return m_port->isOpen();
}

void LC8Control::frontPanelControl() {
  writeCommand(kFrontPanel);
}
void LC8Control::commandControl() {
  writeCommand(kRemote);
}
void LC8Control::lampOn() {
  writeCommand(kLampOn);
}
void LC8Control::lampOff() {
  writeCommand(kLampOff);
}
void LC8Control::shutterClose() {
  // The shutter is what keeps the UV off the sample: a close that did not
  // reach the system is said, once per command.
  if (!writeCommand(kShutterClose)) {
    std::fputs(
        "LC8Control: the shutter close command did not reach the lamp; "
        "the shutter may still be open.\n",
        stderr);
    std::fflush(stderr);
  }
}
void LC8Control::intensityUp() {
  writeCommand(kIntensityUp);
}
void LC8Control::intensityDown() {
  writeCommand(kIntensityDown);
}
void LC8Control::intensityStop() {
  writeCommand(kIntensityStop);
}
void LC8Control::queryIntensity() {
  writeCommand(kIntensityQuery);
}

void LC8Control::shutterOpen(int msec) {
  writeCommand(kShutterOpen);
  if (msec <= 0) return;
  const platform::TimerId id =
      platform::timerStart(static_cast<std::uint32_t>(msec), &LC8Control::shutterTimerProc,
                           reinterpret_cast<std::uintptr_t>(this));
  if (id != 0) m_shutterTimers.insert(id);
}

// Runs on the timer's thread. The port belongs to the controller's thread, so
// the close is queued there; the destructor's kill keeps the controller alive
// until this returns, and a queued call dies with the controller.
void LC8Control::shutterTimerProc(std::uint32_t id, std::uintptr_t user) {
  auto *self = reinterpret_cast<LC8Control *>(user);
  QMetaObject::invokeMethod(
      self,
      [self, id] {
        self->m_shutterTimers.remove(id);
        self->shutterClose();
      },
      Qt::QueuedConnection);
}

// The command is with the operating system when this returns, not queued
// until this thread is back in its event loop: a run that closes the shutter
// and then blocks in a stage move must have the lamp see the close first.
// Commands go straight to the port's descriptor behind those still waiting,
// so they reach the lamp in order. QSerialPort's own writing is not used:
// flush() takes a full system buffer for an error, and waitForBytesWritten()
// reads and emits readyRead inside the wait, which would run reply handlers
// (a late "S1OK" starting a run) in the middle of a command. False when the
// command is not with the system: the port is closed, or the lamp has not
// taken what waits within the time (it stays queued and goes when the lamp
// reads again).
template <int N>
bool LC8Control::writeCommand(const char (&command)[N]) {
  // A closed port has no descriptor: the command is dropped, not kept for a
  // later open. Only a shutter close tells of it.
  if (!m_port->isOpen()) return false;
  m_pending.append(command, N - 1);
  return sendPending(kWriteTimeoutMs);
}

// Hands queued bytes to the system; waits for room at most timeoutMs, with
// poll(), which neither reads nor runs the event loop. A hang-up closes the
// port at once. True when nothing is left waiting.
bool LC8Control::sendPending(int timeoutMs) {
  const int fd = m_port->handle();
  const QDeadlineTimer deadline(timeoutMs);
  while (!m_pending.isEmpty()) {
    const ssize_t n = ::write(fd, m_pending.constData(), size_t(m_pending.size()));
    if (n > 0) {
      m_pending.remove(0, int(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      closeNow();  // EIO and the like: the far end is gone
      return false;
    }
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      closeNow();
      return false;
    }
    if (ready <= 0) break;  // time is up: the notifier delivers the rest
  }
  if (m_writable != nullptr) m_writable->setEnabled(!m_pending.isEmpty());
  return m_pending.isEmpty();
}

// Reads until nothing is left: a reply handler that runs an event loop of
// its own lets the port buffer what arrives without telling us again while
// we are still in here.
void LC8Control::slotReadSerialPort() {
  for (;;) {
    const qint64 available = m_port->bytesAvailable();
    if (available < 1) return;
    const QByteArray bytes = m_port->read(qMin<qint64>(available, INT_MAX));
    m_rxBuffer.feed(bytes.constData(), bytes.size(), [this] { parseReply(); });
  }
}

void LC8Control::parseReply() {
  const LC8Reply reply = parseLC8Reply(m_rxBuffer.line());
  switch (reply.kind) {
    case LC8Reply::Connected:
      emit signalConnected();
      break;
    case LC8Reply::Disconnected:
      emit signalDisconnected();
      break;
    case LC8Reply::LampOn:
      emit signalLampOn();
      break;
    case LC8Reply::LampOff:
      emit signalLampOff();
      break;
    case LC8Reply::ShutterOpen:
      emit signalShutterOpen();
      break;
    case LC8Reply::ShutterClose:
      emit signalShutterClose();
      break;
    case LC8Reply::IntensityStopped:
      queryIntensity();
      break;
    case LC8Reply::Intensity:
      emit signalIntensity(reply.value);
      break;
    case LC8Reply::None:
      break;
  }
}
