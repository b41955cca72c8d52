// Reading a user's image file. The caller opens the file once (a regular
// file within the size limit) and hands the descriptor to a decoder process
// of the library's own (zel-image-decoder), which reads it exactly as
// cv::imread reads a file, under the limits of common/image_limits.h. A
// decoder that crashes, runs out of memory or passes its time is a refused
// file, never the caller's crash or hang.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>

#include "decoder_process.h"
#include "image_limits.h"

namespace zel::images {

// A decoded picture: a view of the decoder's result, valid while this lives
// (the decoder that made it serves no other read meanwhile).
struct Decoded {
  decoder_process::Reply reply;
  cv::Mat image;
  // Bits per pixel of a BMP file as FreeImage reads its header (with
  // probeBpp); 0 for other types.
  int bpp = 0;
};

// What a read makes of the file, all of it in the decoder process.
struct ReadOptions {
  int flags = 0;  // cv::imread's
  // The file's bit depth too; with `decode` false only that.
  bool probeBpp = false;
  bool decode = true;
  // 16-bit samples mapped onto 8 bits (255 / 65535), other depths refused.
  bool eightBit = false;
  // An 8-bit picture of several channels as one plane per channel: `image`
  // is then channels x rows rows of one byte a pixel, plane by plane.
  bool planar = false;
  // Scaled bilinearly to this size (each axis on its own) unless it has it.
  int fitWidth = 0;
  int fitHeight = 0;
};

// `file` as cv::imread(file, options.flags) reads it, then as `options`
// say; nullopt when it cannot be opened, is no regular file or is too
// large, or the decoder refuses it.
std::optional<Decoded> readImage(const char *file, const ReadOptions &options);
inline std::optional<Decoded> readImage(const char *file, int flags) {
  ReadOptions options;
  options.flags = flags;
  return readImage(file, options);
}

// Starts the decoder process now, so that the first read does not wait for
// it to load.
void prestartDecoder();

// The library's decoders (tests set another program or other limits).
decoder_process::Pool &decoderPool();

}  // namespace zel::images
