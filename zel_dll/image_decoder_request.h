// The library's requests to its decoder process, and the decoder's replies.
#pragma once

#include <cstdint>

namespace zel::images {

struct DecodeRequest {
  std::int32_t flags = 0;  // cv::imread's
  std::uint8_t decode = 1;
  std::uint8_t probeBpp = 0;
  // FreeImage takes the type from the name when the bytes do not tell.
  std::uint8_t nameSaysBmp = 0;
  // 16-bit samples mapped onto 8 bits, other depths refused.
  std::uint8_t eightBit = 0;
  // A picture of several channels comes back as one plane per channel, in
  // the picture's channel order, each rows x cols bytes.
  std::uint8_t planar = 0;
  std::uint8_t reserved[3] = {};
  // Scaled bilinearly to this size unless it has it (0: as decoded).
  std::int32_t fitWidth = 0;
  std::int32_t fitHeight = 0;
};

struct DecodeReply {
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  std::int32_t type = 0;  // cv::Mat's
  std::int32_t bpp = 0;
};

}  // namespace zel::images
