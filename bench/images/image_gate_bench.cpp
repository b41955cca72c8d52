// The image gate's goal, measured: files of at most 1 MB, whatever their
// headers claim, end each exported reader (and the program's Qt road) within
// 1.5 s and 300 MB, the output untouched on a refusal; pictures just inside
// the limits still load. Every case runs in a fresh child process, so that
// its maximum resident size is its own; a child past 60 s is killed.
//
//   bench_image_gate [--library PATH]
//
// PATH is a libzel_dll.so to measure (another build's, for a before/after
// comparison); by default this build's. The Qt rows are this build's gate
// and, as "qt-qimage", the plain QImage load, mirror and save it replaces.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "hostile_images.h"
#include "hostile_png.h"
#include "user_image.h"

namespace {

using Gray = std::uint8_t *(*)(const char *, std::int32_t, std::int32_t, std::uint8_t *);
using GrayBin = std::uint8_t *(*)(const char *, std::int32_t, std::int32_t, std::uint8_t,
                                  std::uint8_t *);
using Rgb = bool (*)(const char *, std::int32_t, std::int32_t, std::uint8_t *, std::uint8_t *,
                     std::uint8_t *);
using RgbBin = bool (*)(const char *, std::int32_t, std::int32_t, std::uint8_t, std::uint8_t *,
                        std::uint8_t *, std::uint8_t *);

constexpr int kWidth = 1024, kHeight = 768;
constexpr std::uint8_t kPattern = 0x5A;
constexpr int kKillAfterSeconds = 60;

struct Case {
  const char *name;
  std::string file;
};

// Exit codes of a child: 0 loaded, 1 refused with the output untouched,
// 2 refused having written into the output.
int runReader(const std::string &library, const std::string &reader, const std::string &file) {
  if (reader.rfind("qt-", 0) == 0) {
    const std::string copy = file + "_mirrored.bmp";
    QImage image = reader == "qt-gate" ? readUserImage(QString::fromStdString(file))
                                       : QImage(QString::fromStdString(file));
    if (image.isNull()) return 1;
    image.mirrored(false, true).save(QString::fromStdString(copy));
    std::remove(copy.c_str());
    return 0;
  }
  void *lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  const std::size_t n = std::size_t(kWidth) * kHeight;
  std::vector<std::uint8_t> a(n, kPattern), b(n, kPattern), c(n, kPattern);
  bool ok = false;
  if (reader == "GetGrayPixelFormat") {
    ok = reinterpret_cast<Gray>(dlsym(lib, "GetGrayPixelFormat"))(file.c_str(), kWidth, kHeight,
                                                                  a.data()) != nullptr;
  } else if (reader == "GetGrayBinFormat") {
    ok = reinterpret_cast<GrayBin>(dlsym(lib, "GetGrayBinFormat"))(file.c_str(), kWidth, kHeight,
                                                                   0xFF, a.data()) != nullptr;
  } else if (reader == "GetRGBPixelFormat") {
    ok = reinterpret_cast<Rgb>(dlsym(lib, "GetRGBPixelFormat"))(file.c_str(), kWidth, kHeight,
                                                                a.data(), b.data(), c.data());
  } else {
    ok = reinterpret_cast<RgbBin>(dlsym(lib, "GetRGBBinFormat"))(
        file.c_str(), kWidth, kHeight, 0xFF, a.data(), b.data(), c.data());
  }
  if (ok) return 0;
  for (const auto *v : {&a, &b, &c}) {
    for (std::uint8_t x : *v) {
      if (x != kPattern) return 2;
    }
  }
  return 1;
}

struct Outcome {
  std::string result;
  double seconds = 0;
  double maxRssMb = 0;
};

Outcome measure(const std::string &library, const std::string &reader, const std::string &file) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::open("/dev/null", O_WRONLY);  // the decoders' complaints
    if (fd >= 0) dup2(fd, STDERR_FILENO);
    _exit(runReader(library, reader, file));
  }
  Outcome o;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (done == child) break;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(kKillAfterSeconds)) {
      kill(child, SIGKILL);
      wait4(child, &status, 0, &usage);
      o.result = "killed";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.maxRssMb = usage.ru_maxrss / 1024.0;
  if (o.result.empty()) {
    if (WIFSIGNALED(status)) {
      o.result = std::string("signal ") + strsignal(WTERMSIG(status));
    } else {
      static const char *const names[] = {"loaded", "refused", "refused, output written",
                                          "no library"};
      const int code = WEXITSTATUS(status);
      o.result = code >= 0 && code <= 3 ? names[code] : "exit " + std::to_string(code);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char **argv) {
  std::string library = ZEL_DLL_FILE;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
      library = argv[++i];
    } else {
      std::printf("usage: %s [--library PATH]\n", argv[0]);
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char folder[] = "/tmp/image_gate_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder;
  const auto made = [&](const char *name, const hostile::Bytes &bytes) {
    const std::string file = dir + "/" + name;
    hostile::write(file, bytes);
    return Case{name, file};
  };
  std::vector<Case> cases = {
      made("exr_8_bytes.bmp", hostile::exrStub()),
      made("pgm_dicom.bmp", hostile::pgmWithDicom()),
      made("pbm_cr_comment.bmp", hostile::pbmCrComment(1 << 20)),
      made("jpeg_prog_30000.bmp", hostile::jpegClaim(30000, 30000, 1, true)),
      made("jpeg_prog_cmyk_8192.bmp", hostile::jpegClaim(8192, 8192, 4, true)),
      made("bmp_rle_16384.bmp", hostile::bmpRle8Claim(16384, 16384, 118)),
      // Just inside the limits: these load.
      made("bmp_rle_8192.bmp", hostile::bmpRle8Claim(8192, -8192)),
      made("bmp_rle_2048.bmp", hostile::bmpRle8Claim(2048, 2048)),
      made("jpeg_prog_gray_5000.bmp", hostile::jpegClaim(5000, 5000, 1, true)),
      made("jpeg_2000_scans_1000.bmp", hostile::jpegManyScans(1000, 1000, 2000)),
      made("jpeg_60000_scans_1000.bmp", hostile::jpegManyScans(1000, 1000, 60000)),
      // Chunks libpng inflates without a pixel: these load.
      made("png_129_ztxt.png", hostile::pngManyTexts("zTXt", 129, 7'900'000, false)),
      made("png_129_itxt.png", hostile::pngManyTexts("iTXt", 129, 7'900'000, false)),
      made("png_129_ztxt_after.png", hostile::pngManyTexts("zTXt", 129, 7'900'000, true)),
      made("png_100_ztxt.png", hostile::pngManyTexts("zTXt", 100, 7'900'000, false)),
      // 1 GiB of image data past the rows of a 16 x 16 picture.
      made("png_1g_past_rows.png", hostile::pngGray(16, 16, {}, {}, 1ull << 30)),
  };
  {
    const std::string file = dir + "/png_1bit_8000.png";
    cv::imwrite(file, cv::Mat(8000, 8000, CV_8UC1, cv::Scalar(0)), {cv::IMWRITE_PNG_BILEVEL, 1});
    cases.push_back({"png_1bit_8000.png", file});
  }
  const char *const readers[] = {"GetGrayPixelFormat", "GetGrayBinFormat", "GetRGBPixelFormat",
                                 "GetRGBBinFormat",    "qt-qimage",        "qt-gate"};
  std::printf("library %s\n", library.c_str());
  std::printf("%-26s %9s  %-20s %-24s %8s %9s\n", "file", "bytes", "reader", "result", "seconds",
              "max RSS MB");
  for (const Case &c : cases) {
    std::FILE *f = std::fopen(c.file.c_str(), "rb");
    long size = 0;
    if (f != nullptr) {
      std::fseek(f, 0, SEEK_END);
      size = std::ftell(f);
      std::fclose(f);
    }
    for (const char *reader : readers) {
      const Outcome o = measure(library, reader, c.file);
      std::printf("%-26s %9ld  %-20s %-24s %8.2f %9.1f\n", c.name, size, reader, o.result.c_str(),
                  o.seconds, o.maxRssMb);
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
