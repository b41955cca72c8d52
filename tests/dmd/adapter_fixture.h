// Shared fixture for the adapter's tests: the simulated board on the
// process-wide bus, standard output and log records captured around the code
// under test, and transcripts kept as test data.
#pragma once

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/bus.h"
#include "board/display.h"
#include "board/fpga.h"
#include "board/peripherals.h"
#include "zel_adapter.h"

namespace dmdtest {

// Collects the text of every log record (without glog's prefix; glog drops a
// record's last line break).
class LogCapture : public google::LogSink {
 public:
  LogCapture() { google::AddLogSink(this); }
  ~LogCapture() override { google::RemoveLogSink(this); }
  void send(google::LogSeverity, const char *, const char *, int, const google::LogMessageTime &,
            const char *message, size_t length) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.emplace_back(message, length);
  }
  std::vector<std::string> records() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_records;
};

// Standard output and log records of one stretch of code.
struct Output {
  std::string out;
  std::vector<std::string> log;
  bool printed(const std::string &text) const { return out.find(text) != std::string::npos; }
  bool logged(const std::string &text) const;
};

class Capture {
 public:
  Capture();
  ~Capture();
  Output finish();

 private:
  std::string releaseStdout();

  std::unique_ptr<LogCapture> m_log;
  bool m_active = true;
};

// One record per line, with \n, \r, \t and \\ written as escapes.
std::string escapeRecords(const std::vector<std::string> &records);

// Compares with tests/dmd/data/<name>.out and <name>.log; on a difference the
// actual texts are written beside the test as actual_<name>.out/.log.
void expectTranscript(const std::string &name, const Output &output);

// A programmed board with memory the adapter finds (2 GiB DDR3 for the
// 1920 x 1080 DMD, 1 GiB DDR2 for the others).
sim::BoardConfig boardConfig(std::uint32_t dmdType, std::uint32_t memoryMiB = 0);

// Replaces the bus's boards by one board.
std::shared_ptr<sim::Board> useBoard(const sim::BoardConfig &config);

// Register writes of the board's log to `reg`, in order.
std::vector<std::uint32_t> writesTo(const sim::Board &board, std::uint32_t reg);

// A suite whose tests share one adapter, opened on a programmed 1024 x 768
// board (a board open costs its fixed pauses once per suite, not per test).
// A suite that needs more calls these from its own set-up and tear-down.
class OpenAdapterSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  static inline ZelAdapter *s_adapter = nullptr;
  static inline std::shared_ptr<sim::Board> s_board;
};

// Creates a gray bitmap of the given size, each pixel from `pixel(x, y)`.
void writeBitmap(const std::string &path, int width, int height,
                 std::uint8_t (*pixel)(int x, int y));

}  // namespace dmdtest
