// Feeds arbitrary bytes, in arrivals of varying size, to the lamp's reply
// reader and checks what it may never do: hold a line beyond its cap, hand on
// a line with a CR in it, or recognise a reply that is not exactly one of the
// lamp's lines.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lc8reply.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkLine(const QString &line) {
  check(line.size() <= LC8LineBuffer::kMaxLineLength);
  check(!line.contains(QLatin1Char('\r')));
  const LC8Reply reply = parseLC8Reply(line);
  switch (reply.kind) {
    case LC8Reply::Connected:
      check(line == QLatin1String("CNT1OK"));
      break;
    case LC8Reply::Disconnected:
      check(line == QLatin1String("CNT0OK"));
      break;
    case LC8Reply::LampOn:
      check(line == QLatin1String("L1OK"));
      break;
    case LC8Reply::LampOff:
      check(line == QLatin1String("L0OK"));
      break;
    case LC8Reply::ShutterOpen:
      check(line == QLatin1String("S1OK"));
      break;
    case LC8Reply::ShutterClose:
      check(line == QLatin1String("S0OK"));
      break;
    case LC8Reply::IntensityStopped:
      check(line == QLatin1String("INT0OK"));
      break;
    case LC8Reply::Intensity:
      check(line.startsWith(QLatin1String("INT")));
      break;
    case LC8Reply::None:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of each arrival, like a port delivering
  // bytes in bursts.
  const std::size_t burst = 1 + data[0];
  const char *bytes = reinterpret_cast<const char *>(data + 1);
  const std::size_t total = size - 1;
  LC8LineBuffer buffer;
  for (std::size_t at = 0; at < total; at += burst) {
    const std::size_t n = total - at < burst ? total - at : burst;
    buffer.feed(bytes + at, static_cast<qint64>(n), [&] { checkLine(buffer.line()); });
    check(buffer.line().size() <= LC8LineBuffer::kMaxLineLength);
  }
  return 0;
}
