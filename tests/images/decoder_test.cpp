// The decoder process from the caller's side: a decoder that crashes, ends,
// never answers, burns its CPU time or memory, or lies about its result is
// a refusal with the outputs untouched, and the next read works; a decoder
// that cannot be started is said once. The pixels stay in the child, many
// threads read at once, and nothing of the caller's reaches the child.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "hostile_core.h"
#include "hostile_images.h"
#include "hostile_jpeg.h"
#include "hostile_png.h"
#include "hostile_tiff.h"
#include "image_file.h"
#include "image_limits.h"
#include "reading.h"
#include "refusal.h"
#include "zel_dll.h"

namespace {

using hostile::Bytes;

decoder_process::Pool &pool() {
  return zel::images::decoderPool();
}

// The library's own decoder, as the pool found it before any test changed it.
const std::string &realDecoder() {
  static const std::string program = pool().program();
  return program;
}

// Puts the library's decoder and limits back, however the test ends.
class Decoder : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(realDecoder().empty()); }
  void TearDown() override {
    pool().setProgram(realDecoder());
    pool().setLimits(image_limits::decoderLimits());
    pool().setBusyProbe(nullptr);
  }
};

// This process's children (the decoders), by scanning every process's parent.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold anything, up to the
    // last parenthesis.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == self && state != 'Z') found.push_back(std::stoi(name));
  }
  return found;
}

bool isZombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A child's open descriptors and what they point at.
std::map<int, std::string> descriptors(pid_t pid) {
  std::map<int, std::string> fds;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
    fds[std::stoi(entry.path().filename())] = std::filesystem::read_symlink(entry.path(), error);
  }
  return fds;
}

Bytes loadedOrEmpty(const char *file, int width, int height) {
  Bytes out(std::size_t(width) * height, 0x5A);
  return GetGrayPixelFormat(file, width, height, out.data()) != nullptr ? out : Bytes();
}

TEST_F(Decoder, MisbehavingDecodersAreRefusalsAndTheNextReadWorks) {
  pool().setProgram(ROGUE_DECODER);
  decoder_process::Limits limits = image_limits::decoderLimits();
  limits.memoryBytes = 64ull << 20;
  limits.cpu = std::chrono::milliseconds(200);
  limits.wall = std::chrono::milliseconds(300);
  pool().setLimits(limits);
  hostile::write("rogue_ok.bmp", {'o', 'k'});
  const char *words[] = {"abort",  "segv",    "exit",  "hang",      "spin",
                         "memory", "garbage", "short", "wrong size"};
  reading::inParallel(std::size(words), [&](std::size_t i) {
    SCOPED_TRACE(words[i]);
    const std::string file = "rogue" + std::to_string(i) + ".bmp";
    const std::string word = words[i];
    hostile::write(file, Bytes(word.begin(), word.end()));
    refusal::expectEveryReaderRefuses(file.c_str());
    // The child that failed is replaced: the next read is answered.
    EXPECT_EQ(loadedOrEmpty("rogue_ok.bmp", 64, 8), Bytes(64 * 8, 0x77));
  });

  // Back to the library's own decoder: an ordinary read works again.
  pool().setProgram(realDecoder());
  pool().setLimits(image_limits::decoderLimits());
  ASSERT_TRUE(cv::imwrite("after_rogues.png", fixtures::ramp(64, 8)));
  reading::expectReadAsImread("after_rogues.png");
}

// A decoder stopped by its CPU limit gets one more try, with the longer
// budget, only while the machine is busy: on a quiet one the costly file is
// refused in the time it took.
TEST_F(Decoder, ABusyMachineGivesADecodeItsLongerBudget) {
  pool().setProgram(ROGUE_DECODER);
  decoder_process::Limits limits = image_limits::decoderLimits();
  limits.cpu = std::chrono::milliseconds(100);
  limits.busyCpu = std::chrono::milliseconds(3000);
  pool().setLimits(limits);
  hostile::write("rogue_slow.bmp", {'s', 'l', 'o', 'w'});
  hostile::write("rogue_spin.bmp", {'s', 'p', 'i', 'n'});
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy" : "quiet");
    pool().setBusyProbe([busy] { return busy; });
    if (busy) {
      EXPECT_EQ(loadedOrEmpty("rogue_slow.bmp", 64, 8), Bytes(64 * 8, 0x77));
    } else {
      refusal::expectEveryReaderRefuses("rogue_slow.bmp");
    }
    // A decode that never ends is refused either way.
    EXPECT_TRUE(loadedOrEmpty("rogue_spin.bmp", 64, 8).empty());
  }
}

TEST_F(Decoder, AMissingDecoderIsARefusalSaidOnce) {
  ASSERT_TRUE(cv::imwrite("unread.bmp", fixtures::ramp(64, 8)));
  for (const std::string program : {"/nonexistent/zel-image-decoder", ""}) {
    SCOPED_TRACE(program);
    pool().setProgram(program);
    testing::internal::CaptureStderr();
    refusal::expectEveryReaderRefuses("unread.bmp");
    refusal::expectEveryReaderRefuses("unread.bmp");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("image decoder"), std::string::npos) << said;
    if (!program.empty()) {
      EXPECT_NE(said.find(program), std::string::npos) << said;
    }
  }
  pool().setProgram(realDecoder());
  reading::expectReadAsImread("unread.bmp");
}

// A decoder killed from outside while idle is started anew for the next read.
TEST_F(Decoder, AKilledDecoderIsReplaced) {
  ASSERT_TRUE(cv::imwrite("killed.png", fixtures::ramp(64, 8)));
  reading::expectReadAsImread("killed.png");
  const std::vector<pid_t> decoders = children();
  ASSERT_FALSE(decoders.empty());
  for (pid_t pid : decoders) ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Dead once its last thread is gone with its descriptors (the leader is
  // a zombie, its fd folder closed, before its other threads end).
  const auto threads = [](pid_t pid) {
    std::error_code error;
    const std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task",
                                                    error);
    return error ? 0 : std::distance(begin(tasks), end(tasks));
  };
  for (pid_t pid : decoders) {
    for (int i = 0; i < 2000 && (threads(pid) > 1 || !isZombie(pid)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  reading::expectReadAsImread("killed.png");
}

// A 4096 x 4096 RGBA PNG of 16 bits a sample, all zero: 128 MiB of pixels
// from a small file; `rows` of them in its image data.
Bytes pngRgba16(std::uint32_t rows) {
  constexpr std::uint32_t kSide = 4096;
  Bytes ihdr;
  for (const std::uint32_t v : {kSide, kSide}) {
    for (int k = 3; k >= 0; --k) ihdr.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }
  ihdr.insert(ihdr.end(), {16, 6, 0, 0, 0});
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const std::uint64_t rowBytes = 1 + std::uint64_t(kSide) * 8;
  for (const Bytes &c : {hostile::pngChunk("IHDR", ihdr),
                         hostile::pngChunk("IDAT", hostile::deflated({}, rowBytes * rows)),
                         hostile::pngChunk("IEND", {})}) {
    b.insert(b.end(), c.begin(), c.end());
  }
  return b;
}

std::uint64_t peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// The decode's memory is the child's: the caller maps only the result it
// asked for, at the DMD's size, whether the decode succeeds or runs out of
// rows after allocating the whole picture. (Whether a 16-bit RGBA picture
// at the pixel limit keeps within the CPU limit depends on the machine:
// each read either loads it or refuses it untouched.)
TEST_F(Decoder, TheCallersMemoryStaysBounded) {
  hostile::write("deep_rgba.png", pngRgba16(4096));
  hostile::write("deep_rgba_cut.png", pngRgba16(4095));
  {
    // Resets this process's peak resident size to what it holds now.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  const std::uint64_t before = peakResidentKiB();
  // All at once: four decoders at their largest, side by side.
  const auto colour = [](const char *file) {
    const Bytes untouched(1920 * 1080, 0x5A), zero(untouched.size(), 0);
    Bytes r = untouched, g = untouched, b = untouched;
    if (GetRGBPixelFormat(file, 1920, 1080, r.data(), g.data(), b.data())) {
      EXPECT_EQ(r, zero);
      EXPECT_EQ(b, zero);
      return true;
    }
    EXPECT_EQ(r, untouched);
    EXPECT_EQ(b, untouched);
    return false;
  };
  const auto copy = [](const char *file) {
    // What a numbered copy reads.
    zel::images::ReadOptions options;
    options.flags = cv::IMREAD_UNCHANGED;
    options.probeBpp = true;
    options.eightBit = true;
    options.fitWidth = 1920;
    options.fitHeight = 1080;
    const std::optional<zel::images::Decoded> decoded = zel::images::readImage(file, options);
    if (decoded) {
      EXPECT_EQ(decoded->image.type(), CV_8UC4);
    }
    return bool(decoded);
  };
  bool loaded[4] = {};
  reading::inParallel(4, [&](std::size_t i) {
    const char *file = i < 2 ? "deep_rgba.png" : "deep_rgba_cut.png";
    loaded[i] = i % 2 == 0 ? colour(file) : copy(file);
  });
  EXPECT_FALSE(loaded[2]);
  EXPECT_FALSE(loaded[3]);
  const std::uint64_t after = peakResidentKiB();
  EXPECT_LT(after, before + 100 * 1024) << "peak resident KiB before " << before;
  fixtures::removeAll("deep_rgba.png");
  fixtures::removeAll("deep_rgba_cut.png");
}

TEST_F(Decoder, EightThreadsReadAtOnce) {
  const cv::Mat gray = fixtures::ramp(640, 480);
  cv::Mat colour;
  cv::merge(std::vector<cv::Mat>{gray, 255 - gray, gray * 3}, colour);
  cv::Mat deep;
  gray.convertTo(deep, CV_16U, 250.0);
  hostile::TiffPicture tiff;
  tiff.width = 640;
  tiff.height = 480;
  tiff.samples = 3;
  tiff.compression = 5;  // LZW
  ASSERT_TRUE(cv::imwrite("t0.bmp", gray));
  ASSERT_TRUE(cv::imwrite("t1.png", colour));
  ASSERT_TRUE(cv::imwrite("t2.jpg", colour));
  ASSERT_TRUE(cv::imwrite("t3.png", deep));
  ASSERT_TRUE(cv::imwrite("t4.webp", colour));
  ASSERT_TRUE(cv::imwrite("t5.pgm", gray));
  fixtures::writeFile("t6.tif", hostile::tiffPicture(tiff));
  hostile::write("t7.jpg", hostile::jpegEncoded(640, 480, 3, hostile::JpegCoding::Progressive));
  const std::vector<std::string> files = {"t0.bmp",  "t1.png", "t2.jpg", "t3.png",
                                          "t4.webp", "t5.pgm", "t6.tif", "t7.jpg"};
  std::vector<reading::Outputs> expected;
  for (const std::string &file : files) expected.push_back(reading::asImread(file, 320, 240));

  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        // Each thread goes through all files, from its own one on.
        const std::size_t i = (t + round) % files.size();
        SCOPED_TRACE(files[i]);
        reading::expectEqual(reading::readAll(files[i], 320, 240), expected[i]);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
}

// Only the socket, the shared region and the standard streams reach a
// decoder; while it reads, the file it was handed too.
TEST_F(Decoder, NoDescriptorOfTheCallerReachesTheChild) {
  // Inheritable descriptors, as a caller's careless code leaves them.
  const int file = ::open("inheritable.txt", O_RDWR | O_CREAT | O_TRUNC, 0600);
  int pipe[2];
  ASSERT_GE(file, 0);
  ASSERT_EQ(::pipe(pipe), 0);
  const std::vector<pid_t> earlier = children();
  pool().setProgram(realDecoder());  // the next read starts a child anew
  ASSERT_TRUE(cv::imwrite("fds.png", fixtures::ramp(64, 8)));
  reading::expectReadAsImread("fds.png");
  const std::vector<pid_t> now = children();
  std::size_t started = 0;
  for (pid_t pid : now) {
    started += std::find(earlier.begin(), earlier.end(), pid) == earlier.end();
    SCOPED_TRACE(pid);
    const std::map<int, std::string> fds = descriptors(pid);
    std::set<int> numbers;
    for (const auto &[fd, target] : fds) numbers.insert(fd);
    EXPECT_EQ(numbers, (std::set<int>{0, 1, 2, 3, 4}));
    if (fds.size() < 5) continue;
    EXPECT_EQ(fds.at(0), "/dev/null");
    EXPECT_EQ(fds.at(1), "/dev/null");
    EXPECT_EQ(fds.at(3).rfind("socket:", 0), 0u) << fds.at(3);
    EXPECT_EQ(fds.at(4).rfind("/memfd:", 0), 0u) << fds.at(4);
  }
  EXPECT_GE(started, 1u);

  // In the middle of a read: the image's descriptor as well, and only that.
  pool().setProgram(ROGUE_DECODER);
  decoder_process::Limits limits = image_limits::decoderLimits();
  limits.wall = std::chrono::milliseconds(3000);
  pool().setLimits(limits);
  hostile::write("hanging.bmp", {'h', 'a', 'n', 'g'});
  const std::string image = std::filesystem::absolute("hanging.bmp");
  std::thread reader([] { EXPECT_TRUE(loadedOrEmpty("hanging.bmp", 64, 8).empty()); });
  // (A child still loading its libraries has them open for a moment.)
  std::map<int, std::string> seen;
  for (int i = 0; i < 2000 && seen.empty(); ++i) {
    for (pid_t pid : children()) {
      const std::map<int, std::string> fds = descriptors(pid);
      for (const auto &[fd, target] : fds) {
        if (target == image) seen = fds;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(seen.empty()) << "no decoder was seen reading";
  for (const auto &[fd, target] : seen) {
    if (fd > 4) {
      EXPECT_EQ(target, image) << fd;
    }
  }
  for (pid_t pid : children()) ::kill(pid, SIGKILL);  // ends the read now
  reader.join();
  ::close(file);
  ::close(pipe[0]);
  ::close(pipe[1]);
}

}  // namespace
