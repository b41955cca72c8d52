/*
 * Classifies a reply line by its leading command letters and the exact acknowledgement that
 * follows them, and builds the line being received one character per byte, which feed() calls for
 * every byte but CR.
 */
#include "lc8reply.h"

#include <QLatin1String>

namespace {

// Rest of `line` after `prefix`, or false when the line does not start so.
bool splitPrefix(const QString &line, QLatin1String prefix, QString *rest) {
  if (!line.startsWith(prefix, Qt::CaseSensitive)) return false;
  *rest = line.mid(prefix.size());
  return true;
}

}  // namespace

LC8Reply parseLC8Reply(const QString &line) {
  const QLatin1String ok1("1OK");
  const QLatin1String ok0("0OK");
  QString rest;
  if (splitPrefix(line, QLatin1String("CNT"), &rest)) {
    if (rest == ok1) return {LC8Reply::Connected, 0};
    if (rest == ok0) return {LC8Reply::Disconnected, 0};
    return {};
  }
  if (splitPrefix(line, QLatin1String("L"), &rest)) {
    if (rest == ok1) return {LC8Reply::LampOn, 0};
    if (rest == ok0) return {LC8Reply::LampOff, 0};
    return {};
  }
  if (splitPrefix(line, QLatin1String("S"), &rest)) {
    if (rest == ok1) return {LC8Reply::ShutterOpen, 0};
    if (rest == ok0) return {LC8Reply::ShutterClose, 0};
    return {};
  }
  // INT57 gives Intensity with value 57, while INT1OK and INT2OK, the ramp's own acknowledgements,
  // give None.
  if (splitPrefix(line, QLatin1String("INT"), &rest)) {
    if (rest == ok1 || rest == QLatin1String("2OK")) return {};
    if (rest == ok0) return {LC8Reply::IntensityStopped, 0};
    // Not a number reads as 0, an empty rest included.
    return {LC8Reply::Intensity, rest.toInt(nullptr, 10)};
  }
  return {};
}

void LC8LineBuffer::append(char byte) {
  if (m_overlong) return;
  // A line of exactly 256 characters is still handed on; a 257th byte before the CR marks it
  // overlong and drops its characters at once.
  if (m_line.size() >= kMaxLineLength) {
    m_overlong = true;
    m_line.clear();
    return;
  }
  const auto value = static_cast<unsigned char>(byte);
  m_line.append(value < 0x80 ? QChar(value) : QChar(QChar::ReplacementCharacter));
}
