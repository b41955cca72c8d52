// The lamp's reply lines: assembling them from the bytes of the serial port
// and telling what each one says. Pure functions of the bytes, no port.
#pragma once

#include <QString>
#include <QtGlobal>

// What one reply line says.
struct LC8Reply {
  enum Kind {
    None,              // unrecognised, malformed, or an acknowledgement that raises nothing
    Connected,         // "CNT1OK"
    Disconnected,      // "CNT0OK"
    LampOn,            // "L1OK"
    LampOff,           // "L0OK"
    ShutterOpen,       // "S1OK"
    ShutterClose,      // "S0OK"
    IntensityStopped,  // "INT0OK": the ramp has stopped, the intensity is worth asking for
    Intensity,         // "INT" and anything but an acknowledgement: `value` percent
  };
  Kind kind = None;
  int value = 0;
};

// Matches a line (without its CR) against the reply table: the first prefix
// that fits decides, the rest must match exactly and case-sensitively.
LC8Reply parseLC8Reply(const QString &line);

// The characters of the reply line being received. Only CR ends a line; every
// other byte is one character, and bytes 0x80 to 0xFF become U+FFFD so that
// they can never be part of a recognised reply. A line that grows beyond
// kMaxLineLength characters cannot be a reply: its characters are dropped up
// to its CR and the line is not handed on, so the buffer stays bounded
// whatever the port delivers.
class LC8LineBuffer {
 public:
  static constexpr int kMaxLineLength = 256;

  // Takes bytes in arrival order; calls onLine() for every completed line,
  // while line() holds it, and empties the buffer after each.
  template <typename OnLine>
  void feed(const char *data, qint64 size, OnLine &&onLine) {
    for (qint64 i = 0; i < size; ++i) {
      if (data[i] == '\r') {
        if (!m_overlong) onLine();
        m_line.clear();
        m_overlong = false;
      } else {
        append(data[i]);
      }
    }
  }

  const QString &line() const { return m_line; }

 private:
  void append(char byte);

  QString m_line;
  bool m_overlong = false;
};
