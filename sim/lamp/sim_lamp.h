// A simulated LC8 UV lamp on a pseudo-terminal. The controller opens the
// terminal's path as its serial port; the lamp answers its commands the way
// the instrument does, ramps the intensity while told to, and records every
// byte it received. With `answer` off it is a silent peer whose replies a
// test writes itself (send).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class SimLamp {
 public:
  struct Config {
    int intensity = 50;        // percent at power-up
    int rampIntervalMs = 100;  // one percent per interval while ramping
    bool answer = true;        // false: reply nothing, record only
  };
  // Receives one line per event ("received ..." / "replied ..."), on the
  // lamp's own thread.
  using LogSink = std::function<void(const std::string &line)>;

  SimLamp();
  explicit SimLamp(Config config);
  ~SimLamp();
  SimLamp(const SimLamp &) = delete;
  SimLamp &operator=(const SimLamp &) = delete;

  // Opens the pseudo-terminal and starts answering. False with a reason in
  // `error` when the terminal cannot be had.
  bool start(std::string *error = nullptr);
  // Stops answering and closes the terminal: to the controller the lamp is
  // unplugged. Safe to call twice.
  void stop();
  bool running() const;

  // The path the controller opens, e.g. /dev/pts/7. Empty before start.
  std::string path() const;
  void setLogSink(LogSink sink);  // before start

  // Queues raw bytes for the controller, as if the lamp had sent them. The
  // lamp's thread writes them as the terminal takes them, so a long stream
  // does not depend on the controller reading meanwhile. False when stopped
  // or when more than kMaxQueued bytes would wait.
  bool send(const std::string &bytes);

  // One command line and when its carriage return was read, on the
  // monotonic clock (std::chrono::steady_clock).
  struct Command {
    std::string line;  // without the CR
    std::chrono::steady_clock::time_point receivedAt;
  };

  std::string received() const;               // every byte received so far
  std::vector<std::string> commands() const;  // the lines among them, without CR
  std::vector<Command> timedCommands() const;
  void clearReceived();
  // Reads what the terminal holds now on the caller's thread, as the lamp's
  // own thread would: what the controller wrote before this call is then
  // received no later than this call, whatever the lamp's thread was doing.
  void takeWaiting();

  // A lamp that stops reading its terminal (a hung process, an adapter that
  // no longer drains) and then reads again.
  void setReading(bool reading);
  // Fills the terminal's buffer towards the lamp with line feeds (which the
  // lamp ignores) until it takes no more, as the controller's writes would,
  // so that a command written now is refused for the moment. Meant while the
  // lamp does not read; returns the bytes written.
  std::size_t fillTowardsLamp();

  int intensity() const;
  bool remote() const;
  bool lampOn() const;
  bool shutterOpen() const;

  // The longest command line kept; the rest of a longer line is dropped.
  static constexpr std::size_t kMaxLine = 64;
  // Bytes waiting for a controller that does not read; beyond this, replies
  // are dropped.
  static constexpr std::size_t kMaxQueued = 1 << 20;

 private:
  using Clock = std::chrono::steady_clock;

  void run();
  void readTerminal();
  void takeBytes(const char *data, std::size_t n);
  void handleCommand(const std::string &command);
  void reply(const std::string &text);
  bool queue(const std::string &bytes);
  void writeQueued();
  void wake(char why);
  void rampStep();
  void log(const std::string &line);

  const Config m_config;
  LogSink m_log;
  mutable std::mutex m_mutex;  // guards the state below and the writes
  int m_master = -1;
  int m_slave = -1;          // held open so the terminal outlives the controller's closes
  int m_wake[2] = {-1, -1};  // a pipe that wakes the thread up
  std::atomic<bool> m_quit{false};
  std::string m_path;
  std::thread m_thread;
  bool m_running = false;
  bool m_reading = true;

  std::string m_out;  // bytes for the controller, not yet written
  std::string m_received;
  std::vector<Command> m_commands;
  std::string m_line;
  bool m_lineTooLong = false;

  int m_intensity;
  int m_ramp = 0;  // +1 up, -1 down, 0 still
  Clock::time_point m_nextStep;
  bool m_remote = false;
  bool m_lampOn = false;
  bool m_shutterOpen = false;
};

// Printable form of bytes for logs: non-printing bytes as \r, \n or \xNN.
std::string escapeBytes(const std::string &bytes);

}  // namespace sim
