#include "image_file.h"

#include <FreeImage.h>

#include <cstring>
#include <string>
#include <vector>

#include "image_decoder_request.h"
#include "user_file.h"

#ifndef ZEL_DECODER_FOLDER
#define ZEL_DECODER_FOLDER "../libexec/trelvane"
#endif

namespace zel::images {

namespace {

void anchor() {}

decoder_process::Config decoderConfig() {
  decoder_process::Config config;
  config.program = "zel-image-decoder";
  // Installed: from the library's folder to its own; in the build tree the
  // library, the tests and the decoder sit side by side under one root.
  config.folders = {ZEL_DECODER_FOLDER, "../libexec/trelvane"};
  config.anchor = reinterpret_cast<const void *>(&anchor);
  // OpenCV reads its pixel limit once, as its library loads.
  config.environment = {"OPENCV_IO_MAX_IMAGE_PIXELS=" + std::to_string(image_limits::kMaxPixels)};
  config.what = "zel_dll: the image decoder";
  config.limits = image_limits::decoderLimits();
  return config;
}

}  // namespace

decoder_process::Pool &decoderPool() {
  // Never destroyed: a read may still run on another thread at exit; the
  // children end when the process's end of their sockets closes.
  static decoder_process::Pool *pool = new decoder_process::Pool(decoderConfig());
  return *pool;
}

void prestartDecoder() {
  decoderPool().prestart();
}

std::optional<Decoded> readImage(const char *file, const ReadOptions &options) {
  const user_file::Descriptor fd = user_file::open(file, image_limits::kMaxFileBytes);
  if (!fd) return std::nullopt;
  DecodeRequest request;
  request.flags = options.flags;
  request.decode = options.decode ? 1 : 0;
  request.probeBpp = options.probeBpp ? 1 : 0;
  request.nameSaysBmp = options.probeBpp && FreeImage_GetFIFFromFilename(file) == FIF_BMP ? 1 : 0;
  request.eightBit = options.eightBit ? 1 : 0;
  request.planar = options.planar ? 1 : 0;
  request.fitWidth = options.fitWidth;
  request.fitHeight = options.fitHeight;
  std::vector<std::uint8_t> message(sizeof request);
  std::memcpy(message.data(), &request, sizeof request);

  Decoded decoded;
  decoded.reply = decoderPool().run(message, fd.get());
  if (!decoded.reply) return std::nullopt;
  DecodeReply reply;
  if (decoded.reply.message().size() != sizeof reply) return std::nullopt;
  std::memcpy(&reply, decoded.reply.message().data(), sizeof reply);
  decoded.bpp = reply.bpp;
  if (!options.decode) return decoded;
  // The decoder's word on its result is checked against what it wrote.
  const bool fitted = options.fitWidth > 0 && options.fitHeight > 0;
  if (reply.rows <= 0 || reply.cols <= 0 || CV_MAT_DEPTH(reply.type) > CV_64F ||
      (fitted && (reply.cols != options.fitWidth || reply.rows != options.fitHeight)) ||
      (!fitted &&
       std::uint64_t(reply.rows) * std::uint64_t(reply.cols) > image_limits::kMaxPixels) ||
      (options.eightBit && CV_MAT_DEPTH(reply.type) != CV_8U)) {
    return std::nullopt;
  }
  const std::uint64_t bytes =
      std::uint64_t(reply.rows) * std::uint64_t(reply.cols) * CV_ELEM_SIZE(reply.type);
  if (bytes != decoded.reply.size() || decoded.reply.data() == nullptr) return std::nullopt;
  auto *data = const_cast<std::uint8_t *>(decoded.reply.data());
  const int channels = CV_MAT_CN(reply.type);
  if (options.planar && CV_MAT_DEPTH(reply.type) == CV_8U && channels > 1) {
    decoded.image = cv::Mat(reply.rows * channels, reply.cols, CV_8UC1, data);
  } else {
    decoded.image = cv::Mat(reply.rows, reply.cols, reply.type, data);
  }
  return decoded;
}

}  // namespace zel::images
