// The exported readers on ordinary masks, against OpenCV's own imread of the
// same file in the same process: what reading through the decoder process
// costs on the files it reads. Each library runs in a child process of its
// own (warm: the median of repeated calls; first: one call in a freshly
// started process, library loading excluded), so that two builds can be
// compared on the same machine.
//
//   bench_image_readers [--library PATH]... [--rounds N] [--first N] [--only TEXT]
//
// Without --library, this build's libzel_dll.so. With several, each row also
// gives the ratio to the first library's time. --first 0 skips the fresh
// processes; --only keeps the masks whose name contains TEXT.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "reader_exports.h"

// environ is passed to posix_spawn, so the spawned children see the display variables main
// changes.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace readers;

// Each child walks the readers in this order for every file, and main relies on that order when it
// matches rows across libraries.
const char *const kReaders[] = {"GetGrayPixelFormat", "GetGrayBinFormat", "GetRGBPixelFormat",
                                "GetRGBBinFormat", "ImageAddSerialNumber"};

// A mask-like picture: dark field, bright shapes, a soft edge.
cv::Mat maskPicture(int width, int height, bool colour) {
  // Drawing is done in three channels and converted to gray at the end. Rectangles step through
  // twelve columns and four row bands. Twelve anti-aliased circles with radius height/(3+i) take
  // gray levels 0 to 220 in steps of 20.
  cv::Mat m(height, width, CV_8UC3, cv::Scalar::all(0));
  for (int i = 0; i < 12; ++i) {
    const cv::Point a(width * i / 12, height * (i % 4) / 4);
    cv::rectangle(m, a, a + cv::Point(width / 16, height / 6),
                  colour ? cv::Scalar(255, 40 * i % 256, 255 - 20 * i) : cv::Scalar::all(255),
                  cv::FILLED);
    cv::circle(m, cv::Point(width / 2, height / 2), height / (3 + i), cv::Scalar::all(i * 20), 3,
               cv::LINE_AA);
  }
  // cvtColor works in place here, leaving one 8-bit channel.
  if (!colour) cv::cvtColor(m, m, cv::COLOR_BGR2GRAY);
  return m;
}

// A 1-bit BMP (OpenCV writes no such depth), palette black and white.
void write1BitBmp(const std::string &file, const cv::Mat &gray) {
  // BMP rows are padded to whole 32-bit words: 1920 pixels give 240 bytes, 1024 give 128.
  const int stride = (gray.cols + 31) / 32 * 4;
  // The offset is the 14-byte file header, the 40-byte info header and a palette of two 4-byte
  // entries, 62 in all. At 1920 x 1080 the size is 62 + 240 * 1080 = 259,262.
  const std::uint32_t offset = 14 + 40 + 8, size = offset + std::uint32_t(stride) * gray.rows;
  std::vector<std::uint8_t> b(size, 0);
  // BMP fields are little-endian: the low byte goes first.
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = std::uint8_t(v >> (8 * k));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  put32(10, offset);
  put32(14, 40);
  put32(18, std::uint32_t(gray.cols));
  put32(22, std::uint32_t(gray.rows));
  // One field holds planes = 1 in its low half and 1 bit per pixel in its high half.
  put32(26, 1 | 1 << 16);
  // Palette entry 1 becomes white, and entry 0 stays black from the zero fill.
  put32(58, 0xFFFFFF);
  for (int y = 0; y < gray.rows; ++y) {
    // A positive height means bottom-up storage, so picture row y goes to file row rows-1-y.
    std::uint8_t *row = &b[offset + std::size_t(stride) * (gray.rows - 1 - y)];
    for (int x = 0; x < gray.cols; ++x) {
      // Pixels at 128 or above set their bit; the leftmost pixel of each byte is its top bit.
      if (gray.at<std::uint8_t>(y, x) >= 128) row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
    }
  }
  std::FILE *f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

std::vector<std::string> makeMasks(const std::string &dir) {
  std::vector<std::string> files;
  // At each size the files are a 1-bit, an 8-bit and a 24-bit BMP, six BMPs in all.
  for (const cv::Size size : {cv::Size(1920, 1080), cv::Size(1024, 768)}) {
    const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
    const cv::Mat gray = maskPicture(size.width, size.height, false);
    const cv::Mat colour = maskPicture(size.width, size.height, true);
    write1BitBmp(dir + "/gray1_" + tag + ".bmp", gray);
    files.push_back(dir + "/gray1_" + tag + ".bmp");
    cv::imwrite(dir + "/gray8_" + tag + ".bmp", gray);
    files.push_back(dir + "/gray8_" + tag + ".bmp");
    cv::imwrite(dir + "/rgb24_" + tag + ".bmp", colour);
    files.push_back(dir + "/rgb24_" + tag + ".bmp");
  }
  const cv::Mat gray = maskPicture(kWidth, kHeight, false);
  const cv::Mat colour = maskPicture(kWidth, kHeight, true);
  // IMWRITE_PNG_BILEVEL stores the gray mask as a 1-bit PNG.
  cv::imwrite(dir + "/gray1_1920x1080.png", gray, {cv::IMWRITE_PNG_BILEVEL, 1});
  cv::imwrite(dir + "/gray8_1920x1080.png", gray);
  cv::imwrite(dir + "/rgb_1920x1080.png", colour);
  cv::imwrite(dir + "/rgb_1920x1080.jpg", colour);
  cv::imwrite(dir + "/gray_prog_1920x1080.jpg", gray, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
  // Photo-like: their image data is long (a gradient, noise, colour noise,
  // a 16-bit gradient with noise).
  cv::Mat gradient(kHeight, kWidth, CV_8UC1), noise(kHeight, kWidth, CV_8UC1);
  cv::Mat noisyColour(kHeight, kWidth, CV_8UC3), deep(kHeight, kWidth, CV_16UC1);
  // A fixed seed makes the noise files the same on every run.
  cv::RNG rng(7);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  rng.fill(noisyColour, cv::RNG::UNIFORM, 0, 256);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // This is a diagonal ramp in integer arithmetic: 0 at the top-left, rising toward 255 at the
      // bottom-right.
      gradient.at<std::uint8_t>(y, x) = std::uint8_t((x + y) * 255 / (kWidth + kHeight));
      // A horizontal 16-bit ramp plus 0 to 511 of noise. The mask wraps values near the right
      // edge: 65,400 + 300 becomes 164.
      deep.at<std::uint16_t>(y, x) =
          std::uint16_t((x * 65535 / kWidth + rng.uniform(0, 512)) & 0xFFFF);
    }
  }
  cv::imwrite(dir + "/gradient8_1920x1080.png", gradient);
  cv::imwrite(dir + "/noise8_1920x1080.png", noise);
  cv::imwrite(dir + "/noisergb_1920x1080.png", noisyColour);
  cv::imwrite(dir + "/gray16_1920x1080.png", deep);
  // These nine files follow the six BMPs, fifteen files in all when --only keeps every one.
  for (const char *name :
       {"gray1_1920x1080.png", "gray8_1920x1080.png", "rgb_1920x1080.png",
        "gradient8_1920x1080.png", "noise8_1920x1080.png", "noisergb_1920x1080.png",
        "gray16_1920x1080.png", "rgb_1920x1080.jpg", "gray_prog_1920x1080.jpg"}) {
    files.push_back(dir + "/" + name);
  }
  return files;
}

// One call of `reader` on `file`; true when it loaded.
bool callReader(void *lib, const std::string &reader, const std::string &file,
                std::vector<std::uint8_t> (&out)[3]) {
  // dlsym runs on every call, so the symbol lookup is inside each timed call. All readers write
  // into the same three shared buffers.
  const char *f = file.c_str();
  if (reader == "GetGrayPixelFormat") {
    return reinterpret_cast<Gray>(dlsym(lib, "GetGrayPixelFormat"))(f, kWidth, kHeight,
                                                                    out[0].data()) != nullptr;
  }
  if (reader == "GetGrayBinFormat") {
    return reinterpret_cast<GrayBin>(dlsym(lib, "GetGrayBinFormat"))(f, kWidth, kHeight, 0xFF,
                                                                     out[0].data()) != nullptr;
  }
  if (reader == "GetRGBPixelFormat") {
    return reinterpret_cast<Rgb>(dlsym(lib, "GetRGBPixelFormat"))(f, kWidth, kHeight, out[0].data(),
                                                                  out[1].data(), out[2].data());
  }
  if (reader == "GetRGBBinFormat") {
    return reinterpret_cast<RgbBin>(dlsym(lib, "GetRGBBinFormat"))(
        f, kWidth, kHeight, 0xFF, out[0].data(), out[1].data(), out[2].data());
  }
  // One numbered copy, next to the file; removed again.
  reinterpret_cast<Stamp>(dlsym(lib, "ImageAddSerialNumber"))(f, kWidth, kHeight, 1);
  const std::string stem = file.substr(0, file.rfind('.'));
  return std::remove((stem + "_00001.bmp").c_str()) == 0;
}

// The imread baseline gets the flags matching the reader's kind. Gray readers keep one channel at
// its depth, RGB readers get three channels, and ImageAddSerialNumber reads the file unchanged.
int imreadFlags(const std::string &reader) {
  if (reader.rfind("GetGray", 0) == 0) return cv::IMREAD_ANYDEPTH;
  if (reader.rfind("GetRGB", 0) == 0) return cv::IMREAD_COLOR;
  return cv::IMREAD_UNCHANGED;
}

double millis(const std::function<void()> &f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// For an even count this takes the upper middle: sorted {1,2,3,4} gives 3. The vector must not be
// empty.
double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The three output buffers are allocated once, on first use, and shared by every later call. In
// warm mode that first use comes in the untimed warm-up.
std::vector<std::uint8_t> (&outputs())[3] {
  static std::vector<std::uint8_t> out[3] = {
      std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight),
      std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight),
      std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight)};
  return out;
}

// Child modes. "--warm LIB ROUNDS FILE...": per file and reader a line
// "file reader ms imread_ms" on standard output. "--first LIB READER FILE":
// one call, its time in ms.
int warmChild(const std::string &library, int rounds, const std::vector<std::string> &files) {
  // With RTLD_NOW every symbol is resolved at load time. If loading fails the child prints
  // nothing, so this library gets no rows.
  void *lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return 3;
  for (const std::string &file : files) {
    for (const std::string reader : kReaders) {
      const int flags = imreadFlags(reader);
      bool ok = true;
      // Two untimed calls come first. The call stands before "&& ok", so it runs even after a
      // failure, and any failed call marks the whole row as refused.
      for (int i = 0; i < 2; ++i) ok = callReader(lib, reader, file, outputs()) && ok;
      std::vector<double> tr, ti;
      // Reader and imread alternate within each round, so both see the same state of the machine.
      for (int i = 0; i < rounds; ++i) {
        tr.push_back(millis([&] { ok = callReader(lib, reader, file, outputs()) && ok; }));
        ti.push_back(millis([&] { cv::Mat m = cv::imread(file, flags); }));
      }
      // Each line has five fields: file, reader, reader median, imread median, and the 1/0 loaded
      // flag that main's sscanf expects.
      std::printf("%s %s %.3f %.3f %d\n", file.c_str(), reader.c_str(), median(tr), median(ti),
                  ok ? 1 : 0);
    }
  }
  return 0;
}

int firstChild(const std::string &library, const std::string &reader, const std::string &file) {
  // The library is loaded before the clock starts. The timed call covers the symbol lookup and the
  // reader's first work in this process.
  void *lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return 3;
  bool ok = false;
  const double ms = millis([&] { ok = callReader(lib, reader, file, outputs()); });
  // The line is "ms ok", which main parses with "%lf %d".
  std::printf("%.3f %d\n", ms, ok ? 1 : 0);
  return 0;
}

// Runs this program with `args`; its standard output.
std::string run(const std::vector<std::string> &args) {
  // The child's standard output goes to the pipe's write end, its copy of the read end is closed,
  // and its stderr goes to /dev/null.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // /proc/self/exe runs this same program, and main picks the child mode from argv[1]. argv[0] is
  // only a placeholder.
  const int rc = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end, or read would never see end-of-file once the child exits.
  close(pipeFds[1]);
  std::string out;
  char buf[4096];
  // Reading stops at end-of-file or on an error. If the spawn failed, nothing is read and an empty
  // string is returned.
  for (ssize_t n; rc == 0 && (n = read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(pipeFds[0]);
  // The child is reaped only after its output has been drained.
  if (rc == 0) waitpid(child, nullptr, 0);
  return out;
}

// ms and imreadMs are warm medians. firstMs is the median of the fresh-process times, and stays 0
// when --first is 0 or no run parsed.
struct Row {
  double ms = 0, imreadMs = 0, firstMs = 0;
  bool ok = false;
};

}  // namespace

int main(int argc, char **argv) {
  // No window for the numbered copies: an X platform without a display.
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // The child modes are recognised before option parsing. --warm needs a library, a round count
  // and at least zero files; --first needs exactly three values.
  if (argc >= 4 && std::strcmp(argv[1], "--warm") == 0) {
    return warmChild(argv[2], std::atoi(argv[3]), std::vector<std::string>(argv + 4, argv + argc));
  }
  if (argc == 5 && std::strcmp(argv[1], "--first") == 0)
    return firstChild(argv[2], argv[3], argv[4]);

  std::vector<std::string> libraries;
  int rounds = 15, firsts = 3;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
      libraries.push_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      // At least 3 rounds. A non-numeric value reads as 0 and is raised to the minimum; --first is
      // likewise held at 0 or more.
      rounds = std::max(3, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--first") == 0 && i + 1 < argc) {
      firsts = std::max(0, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::printf("usage: %s [--library PATH]... [--rounds N] [--first N] [--only TEXT]\n",
                  argv[0]);
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  // Without --library, this build's library is the only one.
  if (libraries.empty()) libraries.push_back(ZEL_DLL_FILE);
  char folder[] = "/tmp/image_readers_bench_XXXXXX";
  // mkdtemp fills in the X's in place, so folder then names the new directory.
  if (mkdtemp(folder) == nullptr) return 1;
  std::vector<std::string> files;
  // --only matches anywhere in the full path; the empty default keeps every file.
  for (const std::string &file : makeMasks(folder)) {
    if (file.find(only) != std::string::npos) files.push_back(file);
  }

  // results[library][file + " " + reader]
  std::vector<std::vector<std::pair<std::string, Row>>> results(libraries.size());
  for (std::size_t l = 0; l < libraries.size(); ++l) {
    // One warm child per library reads every file, so two libraries are measured one after the
    // other on the same files.
    std::vector<std::string> args = {"bench", "--warm", libraries[l], std::to_string(rounds)};
    args.insert(args.end(), files.begin(), files.end());
    const std::string out = run(args);
    std::size_t at = 0;
    // The last line may lack a newline; npos ends the loop after it.
    while (at < out.size()) {
      const std::size_t end = out.find('\n', at);
      const std::string line = out.substr(at, end - at);
      at = end == std::string::npos ? out.size() : end + 1;
      char file[512], reader[64];
      Row r;
      int ok = 0;
      // Lines that do not give all five fields, such as an empty tail, are skipped.
      if (std::sscanf(line.c_str(), "%511s %63s %lf %lf %d", file, reader, &r.ms, &r.imreadMs,
                      &ok) != 5) {
        continue;
      }
      r.ok = ok != 0;
      std::vector<double> firstTimes;
      // Each row spawns firsts fresh processes for just its file and reader.
      for (int k = 0; k < firsts; ++k) {
        double ms = 0;
        int firstOk = 0;
        if (std::sscanf(run({"bench", "--first", libraries[l], reader, file}).c_str(), "%lf %d",
                        &ms, &firstOk) == 2) {
          firstTimes.push_back(ms);
        }
      }
      if (!firstTimes.empty()) r.firstMs = median(firstTimes);
      // The key is split later at its first space, which works because the mask paths contain
      // none.
      results[l].emplace_back(std::string(file) + " " + reader, r);
    }
  }

  std::printf(
      "%d x %d output; warm: median of %d calls in one process, imread of the same file "
      "alternating; first: median of %d fresh processes\n",
      kWidth, kHeight, rounds, firsts);
  for (std::size_t l = 0; l < libraries.size(); ++l)
    std::printf("library %zu: %s\n", l, libraries[l].c_str());
  std::printf("%-26s %-21s %3s %9s %9s %7s %9s", "file", "reader", "lib", "warm ms", "imread",
              "ratio", "first ms");
  if (libraries.size() > 1) std::printf(" %8s %8s", "warm/l0", "first/l0");
  std::printf("\n");
  // Rows are matched by position. Each child walks the same files and readers in the same order,
  // so row i names the same pair in every library. Library 0 sets the row count, and libraries
  // with fewer rows skip the missing ones.
  for (std::size_t i = 0; i < results[0].size(); ++i) {
    for (std::size_t l = 0; l < libraries.size(); ++l) {
      if (i >= results[l].size()) continue;
      const std::string &key = results[l][i].first;
      const Row &r = results[l][i].second;
      const std::string file = std::filesystem::path(key.substr(0, key.find(' '))).filename();
      std::printf("%-26s %-21s %3zu %9.2f %9.2f %7.2f %9.2f", file.c_str(),
                  key.substr(key.find(' ') + 1).c_str(), l, r.ms, r.imreadMs, r.ms / r.imreadMs,
                  r.firstMs);
      if (libraries.size() > 1) {
        const Row &b = results[0][i].second;
        // These are the ratios to library 0's warm and fresh-process times; library 0's own row
        // shows 1.00.
        std::printf(" %8.2f %8.2f", r.ms / b.ms, r.firstMs / b.firstMs);
      }
      // "(refused)" marks a row where any of the warm calls failed.
      std::printf("%s\n", r.ok ? "" : "  (refused)");
    }
  }
  // The generated masks are removed with their folder.
  std::filesystem::remove_all(folder);
  return 0;
}
