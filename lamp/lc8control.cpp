#include "lc8control.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <climits>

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
constexpr int kFlushTimeoutMs = 200;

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
  // later openPort works again.
  connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
    if ((error == QSerialPort::ReadError || error == QSerialPort::ResourceError) &&
        m_port->isOpen()) {
      m_port->close();
    }
  });
}

LC8Control::~LC8Control() {
  // Waits for a shutter callback that is running; a close it has already
  // queued dies with this object.
  for (const std::uint32_t id : qAsConst(m_shutterTimers)) platform::timerKill(id);
  if (m_port->isOpen()) {
    flushWrites();
    m_port->close();
  }
  delete m_port;
}

void LC8Control::openPort(const QString &name) {
  m_port->setPortName(QString::fromStdString(platform::serialPortDevice(name.toStdString())));
  if (!m_port->open(QIODevice::ReadWrite)) return;
  commandControl();
}

void LC8Control::closePort() {
  if (!m_port->isOpen()) return;
  frontPanelControl();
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
  writeCommand(kShutterClose);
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
template <int N>
void LC8Control::writeCommand(const char (&command)[N]) {
  // Writing to a closed port fails; the failure is of no consequence.
  if (!m_port->isOpen()) return;
  m_port->write(command, N - 1);
  flushWrites();
}

// flush() hands over what the system takes without waiting and without
// reading; only a remainder is waited for, within one bounded time.
void LC8Control::flushWrites() {
  m_port->flush();
  if (m_port->bytesToWrite() == 0) return;
  QDeadlineTimer deadline(kFlushTimeoutMs);
  while (m_port->bytesToWrite() > 0 && !deadline.hasExpired() &&
         m_port->waitForBytesWritten(int(deadline.remainingTime()))) {
  }
}

// Reads until nothing is left: a reply handler that sends a command may wait
// for the port, and the port then buffers what arrives without telling us
// again while we are still in here.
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
