// zel-image-decoder: the library's image decoder process. It reads each file
// it is handed exactly as cv::imread reads a file (OpenCV's own choice of
// decoder, header, orientation and pixel limit), in a process that its
// caller limits and kills (common/decoder_process.h), brings the picture to
// what the reader asked for (8 bits, the DMD's size), and writes its pixels
// into the shared region. Not for running by hand.
#include <FreeImage.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "decoder_service.h"
#include "image_decoder_request.h"
#include "image_limits.h"

namespace {

using zel::images::DecodeReply;
using zel::images::DecodeRequest;

// FreeImage's bit depth of a BMP from its header; 0 for other types.
int probeBpp(const std::string &path, bool nameSaysBmp) {
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
  if (format == FIF_UNKNOWN && nameSaysBmp) format = FIF_BMP;
  if (format != FIF_BMP) return 0;
  FIBITMAP *dib = FreeImage_Load(format, path.c_str(), FIF_LOAD_NOPIXELS);
  if (dib == nullptr) return 0;
  const int bpp = static_cast<int>(FreeImage_GetBPP(dib));
  FreeImage_Unload(dib);
  return bpp;
}

bool handle(const std::vector<std::uint8_t> &message, int fd, decoder_service::Result &result,
            std::vector<std::uint8_t> &replyBytes) {
  DecodeRequest request;
  if (fd < 0 || message.size() != sizeof request) return false;
  std::memcpy(&request, message.data(), sizeof request);
  // The file by its descriptor, opened anew by the decoder as any path.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  DecodeReply reply;
  try {
    if (request.probeBpp != 0) reply.bpp = probeBpp(path, request.nameSaysBmp != 0);
    if (request.decode != 0) {
      cv::Mat image = cv::imread(path, request.flags);
      if (image.empty()) return false;
      if (request.eightBit != 0 && image.depth() != CV_8U) {
        if (image.depth() != CV_16U) return false;
        image.convertTo(image, CV_8U, 255.0 / 65535.0);
      }
      if (request.fitWidth > 0 && request.fitHeight > 0 &&
          (image.cols != request.fitWidth || image.rows != request.fitHeight)) {
        cv::Mat scaled;
        cv::resize(image, scaled, cv::Size(request.fitWidth, request.fitHeight), 0, 0,
                   cv::INTER_LINEAR);
        image = scaled;
      }
      if (!image.isContinuous()) image = image.clone();
      const std::size_t bytes = image.total() * image.elemSize();
      std::uint8_t *out = result.reserve(bytes);
      if (out == nullptr) return false;
      if (request.planar != 0 && image.depth() == CV_8U && image.channels() > 1) {
        // Split straight into the region: no copy of the picture between.
        std::vector<cv::Mat> planes;
        for (int c = 0; c < image.channels(); ++c) {
          planes.emplace_back(image.rows, image.cols, CV_8UC1,
                              out + std::size_t(c) * image.total());
        }
        cv::split(image, planes);
      } else {
        std::memcpy(out, image.data, bytes);
      }
      reply.rows = image.rows;
      reply.cols = image.cols;
      reply.type = image.type();
    }
  } catch (...) {
    return false;  // OpenCV's refusals (its pixel limit among them), memory
  }
  replyBytes.resize(sizeof reply);
  std::memcpy(replyBytes.data(), &reply, sizeof reply);
  return true;
}

}  // namespace

int main() {
  // Pictures of a few megabytes again and again: their memory stays with the
  // process between reads instead of being mapped anew each time (glibc's
  // moving thresholds map and trim such blocks on every read); only larger
  // ones go back at once.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  // OpenCV read its pixel limit from the environment as it loaded, before
  // main(): the caller starts the decoder with it (image_file.cpp). Without
  // it no file is read.
  const char *pixels = std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS");
  if (pixels == nullptr || std::to_string(image_limits::kMaxPixels) != pixels) return 1;
  decoder_service::Handler handler;
  handler.handle = handle;
  return decoder_service::serve(handler);
}
