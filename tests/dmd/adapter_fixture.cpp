/*
 * Supports adapter tests: it captures standard output and log records over a stretch of a test,
 * compares them with stored transcripts, and puts simulated boards on the bus. A Capture redirects
 * standard output from construction; finish() collects both streams into an Output, and otherwise
 * the destructor only releases standard output. OpenAdapterSuite shares one board and one opened
 * ZelAdapter among all tests of a suite.
 */
#include "adapter_fixture.h"

#include <cstdio>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

namespace dmdtest {

bool Output::logged(const std::string &text) const {
  for (const std::string &r : log)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

Capture::Capture() : m_log(std::make_unique<LogCapture>()) {
  testing::internal::CaptureStdout();
}

Capture::~Capture() {
  // Skips the release once releaseStdout has cleared m_active, so the captured text is fetched and
  // echoed only once.
  if (m_active) releaseStdout();
}

// GoogleTest reports a failure on standard output as it happens, so what the
// capture took is passed on: a failure inside the stretch stays in the log.
std::string Capture::releaseStdout() {
  std::string out = testing::internal::GetCapturedStdout();
  m_active = false;
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return out;
}

Output Capture::finish() {
  Output o;
  o.out = releaseStdout();
  o.log = m_log->records();
  // Ends log capture, so records written after finish() are not collected.
  m_log.reset();
  return o;
}

// Escapes each record so it takes exactly one line: "a\nb" becomes a\\nb plus a newline, and a
// doubled backslash keeps a literal backslash-n distinct from an escaped newline.
std::string escapeRecords(const std::vector<std::string> &records) {
  std::string text;
  for (const std::string &r : records) {
    for (char c : r) {
      switch (c) {
        case '\n':
          text += "\\n";
          break;
        case '\r':
          text += "\\r";
          break;
        case '\t':
          text += "\\t";
          break;
        case '\\':
          text += "\\\\";
          break;
        default:
          text += c;
      }
    }
    text += '\n';
  }
  return text;
}

namespace {

// A missing file yields an empty string, so the comparison fails unless the output is empty as
// well.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

void expectTranscript(const std::string &name, const Output &output) {
  const std::string base = std::string(DMD_TEST_DATA) + "/" + name;
  const std::string log = escapeRecords(output.log);
  const bool sameOut = readFile(base + ".out") == output.out;
  const bool sameLog = readFile(base + ".log") == log;
  // A mismatch leaves the actual text in the working folder, ready to become the new transcript.
  if (!sameOut) writeFile("actual_" + name + ".out", output.out);
  if (!sameLog) writeFile("actual_" + name + ".log", log);
  EXPECT_TRUE(sameOut) << "standard output differs from " << base << ".out; see actual_" << name
                       << ".out in the test's folder";
  EXPECT_TRUE(sameLog) << "log records differ from " << base << ".log; see actual_" << name
                       << ".log in the test's folder";
}

sim::BoardConfig boardConfig(std::uint32_t dmdType, std::uint32_t memoryMiB) {
  sim::BoardConfig c = sim::BoardConfig::programmed();
  c.dmdType = dmdType;
  // A zero size picks the default: 2048 MiB for DMD type 1, 1024 MiB for the others.
  c.memoryMiB = memoryMiB != 0 ? memoryMiB : (dmdType == 1 ? 2048 : 1024);
  return c;
}

std::shared_ptr<sim::Board> useBoard(const sim::BoardConfig &config) {
  // Replaces every board on the bus with this one and returns it.
  return sim::Bus::instance().reset({config}).at(0);
}

void OpenAdapterSuite::SetUpTestSuite() {
  s_board = useBoard(boardConfig(ZEL_DMD_07));
  s_adapter = new ZelAdapter;
  ASSERT_TRUE(s_adapter->openDevice());
}

void OpenAdapterSuite::TearDownTestSuite() {
  // The adapter goes before the board and the bus are dropped.
  delete s_adapter;
  s_adapter = nullptr;
  s_board.reset();
  sim::Bus::instance().clear();
}

std::vector<std::uint32_t> writesTo(const sim::Board &board, std::uint32_t reg) {
  std::vector<std::uint32_t> values;
  for (const sim::RegisterAccess &a : board.registerLog())
    if (a.write && a.reg == reg) values.push_back(a.value);
  return values;
}

// cv::imwrite chooses the format from the path's extension; the image is 8-bit, one channel.
void writeBitmap(const std::string &path, int width, int height,
                 std::uint8_t (*pixel)(int x, int y)) {
  cv::Mat image(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.at<std::uint8_t>(y, x) = pixel(x, y);
  ASSERT_TRUE(cv::imwrite(path, image)) << path;
}

}  // namespace dmdtest
