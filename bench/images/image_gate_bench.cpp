// The bound on reading users' images, measured: hostile files of at most
// 1.5 MB, whatever their headers claim, end each exported reader,
// ImageAddSerialNumber (one copy) and the program's Qt road within 1.5 s and
// 300 MB for caller and decoder, the output untouched on a refusal; masks
// at the pixel limit ("limit_4096" rows, larger files) show the room the
// decoder's limits leave them. The readers scale to the DMD's 1920 x 1080.
// Every case runs in a fresh child process, so that its maximum resident
// size is its own; the largest of the decoder processes it started is added
// (their peaks come at other times and their shared pages count twice, so
// the sum errs high), and their own CPU time and peak are given apart. A
// child past 60 s is killed.
//
//   bench_image_gate [--library PATH] [--only TEXT] [--files DIR]
//
// --only keeps the cases whose name contains TEXT; --files measures every
// file of DIR instead (the fuzz seeds, a user's masks).
// PATH is a libzel_dll.so to measure (another build's, for a before/after
// comparison); by default this build's. The Qt rows are this build's
// reader and, as "qt-qimage", the plain QImage load, mirror and save.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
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
#include <thread>
#include <vector>

#include "hostile_core.h"
#include "hostile_images.h"
#include "hostile_jpeg.h"
#include "hostile_png.h"
#include "hostile_tiff.h"
#include "reader_exports.h"
#include "user_image.h"

namespace {

using namespace readers;
constexpr std::uint8_t kPattern = 0x5A;
constexpr int kKillAfterSeconds = 60;

struct Case {
  std::string name;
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
  } else if (reader == "ImageAddSerialNumber") {
    // One numbered copy beside the file: written only when it loaded.
    const std::string copy = file.substr(0, file.rfind('.')) + "_00001.bmp";
    reinterpret_cast<Stamp>(dlsym(lib, "ImageAddSerialNumber"))(file.c_str(), kWidth, kHeight, 1);
    const bool written = std::remove(copy.c_str()) == 0;
    return written ? 0 : 1;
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
  // The decoder processes' own: CPU time (their start included) and peak.
  double decoderCpu = 0;
  double decoderMb = 0;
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
  // The decoder processes the case started: orphaned when it ended, they
  // come to this process (a subreaper) and end as they find their caller
  // gone. Their peak is added to the caller's.
  for (;;) {
    rusage decoder{};
    const pid_t done = wait4(-1, nullptr, __WALL, &decoder);
    if (done <= 0) break;
    o.decoderMb = std::max(o.decoderMb, decoder.ru_maxrss / 1024.0);
    o.decoderCpu += decoder.ru_utime.tv_sec + decoder.ru_stime.tv_sec +
                    (decoder.ru_utime.tv_usec + decoder.ru_stime.tv_usec) / 1e6;
  }
  o.maxRssMb += o.decoderMb;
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
  // Decoder processes of each case are counted with it (see measure()).
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Each line as it is made, also through a pipe (| tee, | grep).
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::string library = ZEL_DLL_FILE, only, files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
      library = argv[++i];
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) {
      files = argv[++i];
    } else {
      std::printf("usage: %s [--library PATH] [--only TEXT] [--files DIR]\n", argv[0]);
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  // Offscreen for the Qt rows; no window for the numbered copies (HighGUI
  // shows none without a display).
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  char folder[] = "/tmp/image_gate_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder;
  const bool makeCases = files.empty();
  const auto made = [&](const char *name, const hostile::Bytes &bytes) {
    const std::string file = dir + "/" + name;
    if (makeCases && std::strstr(name, only.c_str()) != nullptr) hostile::write(file, bytes);
    return Case{name, file};
  };
  // Made only when kept: some are large.
  const auto lazy = [&](const char *name, const std::function<hostile::Bytes()> &make) {
    const std::string file = dir + "/" + name;
    if (makeCases && std::strstr(name, only.c_str()) != nullptr) hostile::write(file, make());
    return Case{name, file};
  };
  // Every file of a folder (the fuzz seeds, say) instead of the made cases.
  std::vector<Case> given;
  if (!files.empty()) {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(files, ec)) {
      if (entry.is_regular_file()) {
        given.push_back({entry.path().filename().string(), entry.path().string()});
      }
    }
    std::sort(given.begin(), given.end(),
              [](const Case &a, const Case &b) { return a.name < b.name; });
  }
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
      // At the limits of BMP, PxM and WebP: the largest picture each admits.
      made("limit_bmp_rle4_8192.bmp", hostile::bmpRle4Claim(8192, 8192)),
      made("limit_bmp_rle8_6200.bmp", hostile::bmpRle8Claim(6200, 6200)),
      lazy("limit_bmp_1bit_8192.bmp", [] { return hostile::bmpPlain(8192, 8192, 1); }),
      lazy("limit_bmp_4bit_8192.bmp", [] { return hostile::bmpPlain(8192, 8192, 4); }),
      lazy("limit_bmp_8bit_8128.bmp", [] { return hostile::bmpPlain(8128, -8128, 8); }),
      lazy("limit_bmp_24bit_5792.bmp", [] { return hostile::bmpPlain(5792, 5792, 24); }),
      lazy("limit_bmp_24bit_4600.bmp", [] { return hostile::bmpPlain(4600, 4600, 24); }),
      lazy("limit_bmp_32bit_5180.bmp", [] { return hostile::bmpPlain(5180, 5180, 32); }),
      lazy("limit_bmp_os2_8bit_8128.bmp", [] { return hostile::bmpPlain(8128, 8128, 8, true); }),
      lazy("limit_pbm_p1_8000.pbm", [] { return hostile::pxm('1', 8000, 8000); }),
      lazy("limit_pgm_p2_5600.pgm", [] { return hostile::pxm('2', 5600, 5600); }),
      lazy("limit_ppm_p3_3200.ppm", [] { return hostile::pxm('3', 3200, 3200); }),
      lazy("limit_pbm_p4_8192.pbm", [] { return hostile::pxm('4', 8192, 8192); }),
      lazy("limit_pgm_p5_8128.pgm", [] { return hostile::pxm('5', 8128, 8128); }),
      lazy("limit_ppm_p6_4600.ppm", [] { return hostile::pxm('6', 4600, 4600); }),
      lazy("limit_webp_lossless_3400.webp", [] { return hostile::webp(3400, 3400, true); }),
      lazy("limit_webp_lossy_3400.webp", [] { return hostile::webp(3400, 3400, false); }),
      lazy("limit_webp_lossless_colour_2900.webp",
           [] { return hostile::webp(2900, 2900, true, true); }),
      // JPEG scans weighed by the coefficients they visit: refused...
      made("jpeg_arith_prog_5700.bmp", hostile::jpegArithmeticClaim(5700, 5700, 3)),
      made("jpeg_arith_66_refine.bmp", hostile::jpegRefinementScans(5700, 5700, 66, true)),
      made("jpeg_huff_66_refine.bmp", hostile::jpegRefinementScans(5700, 5700, 66, false)),
      // ... or loaded, within the bound.
      made("jpeg_huff_8_refine_4096.bmp", hostile::jpegRefinementScans(4096, 4096, 8, false)),
      made("jpeg_restart_each_block.bmp", hostile::jpegRestartEveryBlock(2048, 2048, 6)),
      made("jpeg_ffda_in_app.jpg",
           hostile::jpegWithScanBytesInApp(
               hostile::jpegEncoded(1000, 1000, 3, hostile::JpegCoding::Baseline), 100000)),
      made("jpeg_baseline_2560.jpg", hostile::jpegClaim(2560, 2560, 3, false)),
      // Ordinary JPEGs, for their read times.
      made("jpeg_1080_baseline.jpg",
           hostile::jpegEncoded(1920, 1080, 3, hostile::JpegCoding::Baseline)),
      made("jpeg_1080_progressive.jpg",
           hostile::jpegEncoded(1920, 1080, 3, hostile::JpegCoding::Progressive)),
      // Chunks libpng inflates without a pixel: these load.
      made("png_129_ztxt.png", hostile::pngManyTexts("zTXt", 129, 7'900'000, false)),
      made("png_129_itxt.png", hostile::pngManyTexts("iTXt", 129, 7'900'000, false)),
      made("png_129_ztxt_after.png", hostile::pngManyTexts("zTXt", 129, 7'900'000, true)),
      made("png_100_ztxt.png", hostile::pngManyTexts("zTXt", 100, 7'900'000, false)),
      // 1 GiB of image data past the rows of a 16 x 16 picture.
      made("png_1g_past_rows.png", hostile::pngGray(16, 16, {}, {}, 1ull << 30)),
  };
  for (const bool progressive : {false, true}) {
    if (!makeCases) break;
    // A mask: shapes on black, large (once as large as a budget took it).
    const int side = progressive ? 5000 : 7900;
    cv::Mat mask(side, side, CV_8UC1, cv::Scalar(0));
    for (int i = 1; i < 12; ++i) {
      cv::circle(mask, {side * i / 12, side / 3}, side / 30, cv::Scalar(255), cv::FILLED);
      cv::rectangle(mask, cv::Rect(side * i / 12, side / 2, side / 40, side / 3), cv::Scalar(255),
                    cv::FILLED);
    }
    const std::string name = progressive ? "jpeg_mask_prog_5000.jpg" : "jpeg_mask_7900.jpg";
    cv::imwrite(dir + "/" + name, mask, {cv::IMWRITE_JPEG_PROGRESSIVE, progressive ? 1 : 0});
    cases.push_back(
        {progressive ? "jpeg_mask_prog_5000.jpg" : "jpeg_mask_7900.jpg", dir + "/" + name});
  }
  {
    using hostile::TiffFill;
    using hostile::TiffPicture;
    const auto tiff = [](std::uint32_t side, int bits, int compression, TiffFill fill) {
      TiffPicture p;
      p.width = p.height = side;
      p.bits = bits;
      p.compression = compression;
      p.fill = fill;
      return hostile::tiffPicture(p);
    };
    // Refused, or loaded without the cost of their directories.
    cases.push_back(made("tiff_tags_shared_blob.tif", hostile::tiffSharedBlobTags(1000, 900000)));
    cases.push_back(made("tiff_huge_count.tif", hostile::tiffHugeCount(258, 3, 0x40000000)));
    cases.push_back(made("tiff_strips_120000.tif", hostile::tiffSharedRowStrips(512, 120000)));
    cases.push_back(made("tiff_tiles_122880.tif", hostile::tiffSharedTiles(8192, 3840, 16)));
    // The most strips and tiles admitted.
    cases.push_back(made("tiff_strips_65536.tif", hostile::tiffSharedRowStrips(1024, 65536)));
    cases.push_back(made("tiff_tiles_65536.tif", hostile::tiffSharedTiles(4096, 4096, 16)));
    // The codecs at the pixel limit (8 deflate, 5 LZW, 32773 PackBits, 3 G3,
    // 4 G4: libtiff's numbers).
    cases.push_back(made("tiff_g4_checker_8192.tif", tiff(8192, 1, 4, TiffFill::Checker)));
    cases.push_back(made("tiff_g3_checker_8192.tif", tiff(8192, 1, 3, TiffFill::Checker)));
    cases.push_back(made("tiff_packbits_1bit_8192.tif", tiff(8192, 1, 32773, TiffFill::Checker)));
    cases.push_back(made("tiff_raw_1bit_8192.tif", tiff(8192, 1, 1, TiffFill::Checker)));
    cases.push_back(made("tiff_deflate_8192.tif", tiff(8192, 8, 8, TiffFill::Zero)));
    cases.push_back(made("tiff_lzw_8192.tif", tiff(8192, 8, 5, TiffFill::Zero)));
    cases.push_back(made("tiff_deflate_16bit_5792.tif", tiff(5792, 16, 8, TiffFill::Zero)));
    TiffPicture rgb;
    rgb.width = rgb.height = 6000;
    rgb.samples = 3;
    rgb.compression = 8;
    rgb.fill = TiffFill::Zero;
    cases.push_back(made("tiff_deflate_rgb_6000.tif", hostile::tiffPicture(rgb)));
    // Colour of a million strips' worth of set-up: each strip of YCbCr or
    // L*a*b* builds libtiff's conversion tables anew.
    for (int photometric : {6, 8}) {
      TiffPicture p = rgb;
      p.width = 1024;
      p.height = photometric == 8 ? 1024 : 65536;
      p.rowsPerStrip = 1;
      p.photometric = photometric;
      cases.push_back(
          made(photometric == 8 ? "tiff_lab_1024_strips.tif" : "tiff_ycbcr_65536_strips.tif",
               hostile::tiffPicture(p)));
    }
    TiffPicture lab = rgb;
    lab.width = 1024;
    lab.height = 32768;
    lab.rowsPerStrip = 1;
    lab.photometric = 8;
    cases.push_back(made("tiff_lab_32768_strips.tif", hostile::tiffPicture(lab)));
    rgb.width = rgb.height = 8192;
    cases.push_back(made("tiff_deflate_rgb_8192.tif", hostile::tiffPicture(rgb)));
    // On its side: OpenCV turns it into a copy of 8192 x 4096 in every read.
    TiffPicture side;
    side.width = 4096;
    side.height = 8192;
    side.orientation = 6;
    side.compression = 8;
    side.fill = TiffFill::Zero;
    cases.push_back(made("tiff_turned_4096x8192.tif", hostile::tiffPicture(side)));
  }
  // Masks at the pixel limit (4096 x 4096) in each family, for the limits'
  // room: their decoders' CPU time and peak against the limits.
  for (const auto coding : {hostile::JpegCoding::Baseline, hostile::JpegCoding::Progressive}) {
    const bool progressive = coding == hostile::JpegCoding::Progressive;
    cases.push_back(lazy(progressive ? "limit_4096_jpeg_prog_rgb.jpg" : "limit_4096_jpeg_rgb.jpg",
                         [=] { return hostile::jpegEncoded(4096, 4096, 3, coding); }));
  }
  cases.push_back(lazy("limit_4096_bmp_1bit.bmp", [] { return hostile::bmpPlain(4096, 4096, 1); }));
  cases.push_back(lazy("limit_4096_bmp_8bit.bmp", [] { return hostile::bmpPlain(4096, 4096, 8); }));
  cases.push_back(
      lazy("limit_4096_bmp_24bit.bmp", [] { return hostile::bmpPlain(4096, 4096, 24); }));
  cases.push_back(lazy("limit_4096_pbm_p1.pbm", [] { return hostile::pxm('1', 4096, 4096); }));
  cases.push_back(lazy("limit_4096_ppm_p6.ppm", [] { return hostile::pxm('6', 4096, 4096); }));
  cases.push_back(lazy("limit_4096_webp_lossless_rgb.webp",
                       [] { return hostile::webp(4096, 4096, true, true); }));
  cases.push_back(lazy("limit_4096_webp_lossy_rgb.webp",
                       [] { return hostile::webp(4096, 4096, false, true); }));
  cases.push_back(lazy("limit_4096_png_noise_rgb.png",
                       [] { return hostile::pngNoise(4096, 4096, 8, 2, false); }));
  cases.push_back(lazy("limit_4096_png_noise_gray.png",
                       [] { return hostile::pngNoise(4096, 4096, 8, 0, false); }));
  {
    hostile::TiffPicture p;
    p.width = p.height = 4096;
    p.samples = 3;
    p.compression = 8;
    p.fill = hostile::TiffFill::Zero;
    cases.push_back(
        lazy("limit_4096_tiff_deflate_rgb.tif", [=] { return hostile::tiffPicture(p); }));
  }
  if (makeCases && std::strstr("png_1bit_8000.png", only.c_str()) != nullptr) {
    const std::string file = dir + "/png_1bit_8000.png";
    cv::imwrite(file, cv::Mat(8000, 8000, CV_8UC1, cv::Scalar(0)), {cv::IMWRITE_PNG_BILEVEL, 1});
    cases.push_back({"png_1bit_8000.png", file});
  }
  if (!makeCases) cases = given;
  // The children start from this process's pages: give back what making
  // the large files took.
  malloc_trim(0);
  const char *const readers[] = {"GetGrayPixelFormat",
                                 "GetGrayBinFormat",
                                 "GetRGBPixelFormat",
                                 "GetRGBBinFormat",
                                 "ImageAddSerialNumber",
                                 "qt-qimage",
                                 "qt-gate"};
  std::printf("library %s\n", library.c_str());
  std::printf("%-36s %9s  %-20s %-24s %8s %9s %11s %10s\n", "file", "bytes", "reader", "result",
              "seconds", "max RSS MB", "decoder CPU", "decoder MB");
  for (const Case &c : cases) {
    if (c.name.find(only) == std::string::npos) continue;
    std::FILE *f = std::fopen(c.file.c_str(), "rb");
    long size = 0;
    if (f != nullptr) {
      std::fseek(f, 0, SEEK_END);
      size = std::ftell(f);
      std::fclose(f);
    }
    for (const char *reader : readers) {
      const Outcome o = measure(library, reader, c.file);
      std::printf("%-36s %9ld  %-20s %-24s %8.2f %9.1f %11.2f %10.1f\n", c.name.c_str(), size,
                  reader, o.result.c_str(), o.seconds, o.maxRssMb, o.decoderCpu, o.decoderMb);
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
