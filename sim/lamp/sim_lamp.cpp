#include "sim_lamp.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace sim {
namespace {

void closeFd(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string errnoText(const char *what) {
  return std::string(what) + ": " + strerror(errno);
}

}  // namespace

std::string escapeBytes(const std::string &bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

SimLamp::SimLamp() : SimLamp(Config{}) {}

SimLamp::SimLamp(Config config)
    : m_config(config), m_intensity(std::clamp(config.intensity, 0, 100)) {}

SimLamp::~SimLamp() {
  stop();
}

void SimLamp::setLogSink(LogSink sink) {
  m_log = std::move(sink);
}

bool SimLamp::start(std::string *error) {
  auto fail = [&](const std::string &why) {
    if (error) *error = why;
    closeFd(m_slave);
    closeFd(m_master);
    closeFd(m_wake[0]);
    closeFd(m_wake[1]);
    return false;
  };
  if (m_thread.joinable()) return fail("already running");
  m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_master < 0) return fail(errnoText("posix_openpt"));
  char name[128];
  if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
      ptsname_r(m_master, name, sizeof name) != 0) {
    return fail(errnoText("pseudo-terminal set-up"));
  }
  // Raw, echo off: otherwise the line discipline would echo the controller's
  // commands back to it and translate CR.
  termios tio{};
  if (tcgetattr(m_master, &tio) != 0) return fail(errnoText("tcgetattr"));
  cfmakeraw(&tio);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  if (tcsetattr(m_master, TCSANOW, &tio) != 0) return fail(errnoText("tcsetattr"));
  m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_slave < 0) return fail(errnoText("open terminal"));
  if (fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0) {
    return fail(errnoText("fcntl"));
  }
  // Non-blocking: a full pipe already holds a pending wake-up.
  if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail(errnoText("pipe"));
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_path = name;
    m_running = true;
  }
  m_thread = std::thread([this] { run(); });
  return true;
}

void SimLamp::stop() {
  if (!m_thread.joinable()) return;
  m_quit = true;
  wake('q');
  m_thread.join();
  m_quit = false;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_running = false;
  closeFd(m_slave);
  closeFd(m_master);
  closeFd(m_wake[0]);
  closeFd(m_wake[1]);
}

bool SimLamp::running() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_running;
}

std::string SimLamp::path() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_path;
}

bool SimLamp::send(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_running && queue(bytes);
}

void SimLamp::wake(char why) {
  while (::write(m_wake[1], &why, 1) < 0 && errno == EINTR) {
  }
}

std::string SimLamp::received() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received;
}

std::vector<std::string> SimLamp::commands() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> lines;
  lines.reserve(m_commands.size());
  for (const Command &c : m_commands) lines.push_back(c.line);
  return lines;
}

std::vector<SimLamp::Command> SimLamp::timedCommands() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_commands;
}

void SimLamp::takeWaiting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_running && m_reading) readTerminal();
}

void SimLamp::setReading(bool reading) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reading = reading;
  }
  wake('r');
}

std::size_t SimLamp::fillTowardsLamp() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_running) return 0;
  // Through the lamp's own descriptor on the terminal's controller side (it
  // is only held open otherwise), so the controller's open file keeps its
  // flags, and no second open meets the controller's exclusive lock.
  const int fd = m_slave;
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return 0;
  const std::string feeds(4096, '\n');
  std::size_t total = 0;
  // The terminal moves what it took on to the lamp's side a little later and
  // then takes more, and it finds room for a short write after refusing a
  // long one: full is when a pause has made room for not even one byte.
  for (int round = 0; round < 100; ++round) {
    std::size_t now = 0;
    for (const std::size_t size : {feeds.size(), std::size_t(256), std::size_t(1)}) {
      for (;;) {
        const ssize_t n = ::write(fd, feeds.data(), size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        now += static_cast<std::size_t>(n);
      }
    }
    total += now;
    if (now == 0 && round > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return total;
}

void SimLamp::clearReceived() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_received.clear();
  m_commands.clear();
}

int SimLamp::intensity() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_intensity;
}

bool SimLamp::remote() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_remote;
}

bool SimLamp::lampOn() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lampOn;
}

bool SimLamp::shutterOpen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_shutterOpen;
}

void SimLamp::run() {
  for (;;) {
    int timeoutMs = -1;
    short masterEvents = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_reading) masterEvents |= POLLIN;
      if (m_ramp != 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_nextStep - Clock::now());
        timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
      }
      if (!m_out.empty()) masterEvents |= POLLOUT;
    }
    pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_master, masterEvents, 0}};
    if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(m_wake[0], drain, sizeof drain) > 0) {
      }
    }
    if (m_quit) return;
    if (fds[1].revents & POLLNVAL) return;
    if ((fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & (POLLIN | POLLOUT))) {
      // Nothing to read or write and nothing to wait on: do not spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if ((fds[1].revents & POLLIN) && m_reading) readTerminal();
    if (fds[1].revents & POLLOUT) writeQueued();
    rampStep();
  }
}

// Called with the lock held. The terminal is non-blocking: takeWaiting may
// have taken what the thread was woken for.
void SimLamp::readTerminal() {
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    takeBytes(buffer, static_cast<std::size_t>(n));
  }
}

// Called with the lock held.
void SimLamp::takeBytes(const char *data, std::size_t n) {
  const Clock::time_point now = Clock::now();
  m_received.append(data, n);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (c == '\r') {
      if (m_lineTooLong) {
        log("dropped a command line longer than " + std::to_string(kMaxLine) + " bytes");
      } else {
        m_commands.push_back({m_line, now});
        handleCommand(m_line);
      }
      m_line.clear();
      m_lineTooLong = false;
    } else if (c == '\n') {
      // a host that ends lines with CR LF: the LF carries nothing
    } else if (m_line.size() < kMaxLine) {
      m_line += c;
    } else {
      m_lineTooLong = true;
    }
  }
}

// Called with the lock held.
void SimLamp::handleCommand(const std::string &command) {
  log("received \"" + escapeBytes(command) + "\"");
  if (!m_config.answer) return;
  if (command == "CNT1" || command == "CNT0") {
    m_remote = command == "CNT1";
    reply(command + "OK");
  } else if (command == "L1" || command == "L0") {
    m_lampOn = command == "L1";
    reply(command + "OK");
  } else if (command == "S1" || command == "S0") {
    m_shutterOpen = command == "S1";
    reply(command + "OK");
  } else if (command == "INT1" || command == "INT2") {
    m_ramp = command == "INT1" ? 1 : -1;
    m_nextStep = Clock::now() + std::chrono::milliseconds(m_config.rampIntervalMs);
    reply(command + "OK");
  } else if (command == "INT0") {
    m_ramp = 0;
    reply(command + "OK");
  } else if (command == "INTQ") {
    reply("INT" + std::to_string(m_intensity));
  } else {
    log("unknown command, no reply");
  }
}

// Called with the lock held.
void SimLamp::reply(const std::string &text) {
  if (queue(text + "\r")) {
    log("replied \"" + escapeBytes(text) + "\"");
  } else {
    log("reply \"" + escapeBytes(text) + "\" dropped: the controller is not reading");
  }
}

// Called with the lock held.
bool SimLamp::queue(const std::string &bytes) {
  if (m_out.size() + bytes.size() > kMaxQueued) return false;
  const bool wasEmpty = m_out.empty();
  m_out += bytes;
  // The thread polls for room on the terminal only while bytes wait.
  if (wasEmpty) wake('w');
  return true;
}

// Called with the lock held. The terminal is non-blocking: what it does not
// take now waits for the next turn.
void SimLamp::writeQueued() {
  while (!m_out.empty()) {
    const ssize_t n = ::write(m_master, m_out.data(), m_out.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    m_out.erase(0, static_cast<std::size_t>(n));
  }
}

// Called with the lock held. Steps follow a fixed schedule on the monotonic
// clock, so a late wake-up does not slow the ramp down.
void SimLamp::rampStep() {
  const auto interval = std::chrono::milliseconds(std::max(m_config.rampIntervalMs, 1));
  const Clock::time_point now = Clock::now();
  while (m_ramp != 0 && now >= m_nextStep) {
    m_intensity = std::clamp(m_intensity + m_ramp, 0, 100);
    m_nextStep += interval;
  }
}

// Called with the lock held.
void SimLamp::log(const std::string &line) {
  if (m_log) m_log(line);
}

}  // namespace sim
