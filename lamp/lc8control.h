// Controller of the LC8 UV lamp on a serial port: carriage-return terminated
// ASCII commands out, reply lines in as signals. A command is with the
// operating system, behind those before it, when its call returns; what a
// stalled lamp does not take within a short wait goes, in order, once it
// reads again. No command waits for the lamp's reply: replies are read in the
// thread that owns the controller, when the port says bytes have arrived.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <cstdint>

#include "lc8reply.h"

class QSerialPort;
class QSocketNotifier;

class LC8Control : public QObject {
  Q_OBJECT

 public:
  // Argument type of signalError; nothing emits it.
  enum LC8ControlError { NoError, PortError, ReplyError };

  explicit LC8Control(QObject *parent = nullptr);
  // Closes an open port without handing the lamp back to its front panel and
  // cancels pending shutter timers.
  ~LC8Control() override;

  // Opens the named port ("COM3", or a device path) and takes remote control
  // of the lamp. A port that does not open is silently left closed.
  void openPort(const QString &name);
  // Hands the lamp back to its front panel and closes the port.
  void closePort();
  bool isOpen() const;

 signals:
  void signalConnected();
  void signalDisconnected();
  void signalShutterTime(double sec);
  void signalIntensity(int percent);
  void signalLampOn();
  void signalLampOff();
  void signalLampStable();
  void signalShutterOpen();
  void signalShutterClose();
  void signalError(LC8Control::LC8ControlError error);

 public slots:
  void frontPanelControl();
  void commandControl();
  void lampOn();
  void lampOff();
  // With msec above 0 the shutter closes again msec milliseconds later.
  void shutterOpen(int msec = 0);
  void shutterClose();
  void intensityUp();
  void intensityDown();
  void intensityStop();
  void queryIntensity();

 private slots:
  void slotReadSerialPort();

 private:
  template <int N>
  bool writeCommand(const char (&command)[N]);
  bool sendPending(int timeoutMs);
  void closeNow();
  void parseReply();
  static void shutterTimerProc(std::uint32_t id, std::uintptr_t user);

  QSerialPort *m_port;
  LC8LineBuffer m_rxBuffer;
  // Command bytes the system has not taken yet, oldest first.
  QByteArray m_pending;
  // Enabled while bytes wait; exists while the port is open.
  QSocketNotifier *m_writable = nullptr;
  QSet<std::uint32_t> m_shutterTimers;  // armed and not yet carried out; GUI thread only
};
