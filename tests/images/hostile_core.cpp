/*
 * Builds in memory the BMP, PxM and WebP files for the limit tests. BMP headers are appended
 * little-endian with put16 and put32 and leave the offset and size fields at zero; each builder
 * patches these once the palette and pixels are in place, writing bytes 10..13 for the offset and
 * calling setSize for bytes 2..5. Run-length BMPs hold only end codes, so they stay small whatever
 * they claim, while bmpPlain and pxm write every pixel.
 */
#include "hostile_core.h"

#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

namespace hostile {

namespace {

void put16(Bytes &b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8 & 0xFF);
}
void put32(Bytes &b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
// Must run after the last byte is appended, because it stores the final length.
void setSize(Bytes &b) {
  for (int k = 0; k < 4; ++k) b[2 + k] = static_cast<std::uint8_t>(b.size() >> (8 * k));
}

// File header and 40-byte info header; the pixel offset is set by the caller.
Bytes bmpHead(std::int32_t width, std::int32_t height, int bpp, int compression, int colours) {
  Bytes b = {'B', 'M'};
  put32(b, 0);
  put32(b, 0);
  put32(b, 0);
  put32(b, 40);
  put32(b, static_cast<std::uint32_t>(width));
  put32(b, static_cast<std::uint32_t>(height));
  put16(b, 1);
  put16(b, static_cast<unsigned>(bpp));
  put32(b, static_cast<std::uint32_t>(compression));
  put32(b, 0);
  put32(b, 2835);
  put32(b, 2835);
  put32(b, static_cast<std::uint32_t>(colours));
  put32(b, 0);
  return b;
}

void grayPalette(Bytes &b, int colours, bool colour) {
  for (int i = 0; i < colours; ++i) {
    // Entries run evenly from 0 to 255 (16 entries: a step of 17), and a single entry is black.
    // The colour variant inverts the second byte of each entry.
    const auto v = static_cast<std::uint8_t>(colours > 1 ? i * 255 / (colours - 1) : 0);
    b.insert(b.end(), {v, colour ? std::uint8_t(255 - v) : v, v, 0});
  }
}

}  // namespace

Bytes bmpRle4Claim(std::int32_t width, std::int32_t height) {
  Bytes b = bmpHead(width, height, 4, 2, 16);
  grayPalette(b, 16, false);
  // The pixel offset is the 54 header bytes plus 16 four-byte entries, which makes 118.
  for (int k = 0; k < 4; ++k) b[10 + k] = static_cast<std::uint8_t>(b.size() >> (8 * k));
  // OpenCV's RLE4 reader takes an end of bitmap only at the end of a row:
  // one end-of-line code a row, then the end of the bitmap.
  const std::int32_t rows = height < 0 ? -height : height;
  // A height of 4 (or -4) gives three 00 00 end-of-line codes followed by 00 01.
  for (std::int32_t y = 0; y + 1 < rows; ++y) b.insert(b.end(), {0, 0});
  b.insert(b.end(), {0, 1});
  setSize(b);
  return b;
}

Bytes bmpPlain(std::int32_t width, std::int32_t height, int bpp, bool os2, bool colourPalette) {
  const int colours = bpp <= 8 ? 1 << bpp : 0;
  Bytes b;
  if (os2) {
    b = {'B', 'M'};
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 12);
    put16(b, static_cast<unsigned>(width));
    put16(b, static_cast<unsigned>(height));
    put16(b, 1);
    put16(b, static_cast<unsigned>(bpp));
    for (int i = 0; i < colours; ++i) {
      const auto v = static_cast<std::uint8_t>(i * 255 / (colours - 1));
      b.insert(b.end(), {v, colourPalette ? std::uint8_t(255 - v) : v, v});
    }
  } else {
    b = bmpHead(width, height, bpp, 0, colours);
    grayPalette(b, colours, colourPalette);
  }
  for (int k = 0; k < 4; ++k) b[10 + k] = static_cast<std::uint8_t>(b.size() >> (8 * k));
  // Rows are padded to 4 bytes: width 60 at 1 bit gives (60 + 31) / 32 * 4 = 8 bytes a row.
  const std::size_t stride = (std::size_t(width) * bpp + 31) / 32 * 4;
  b.resize(b.size() + stride * static_cast<std::size_t>(height < 0 ? -height : height), 0);
  setSize(b);
  return b;
}

Bytes pxm(char code, std::uint32_t width, std::uint32_t height, unsigned maxval) {
  std::string head =
      std::string("P") + code + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  if (code != '1' && code != '4') head += std::to_string(maxval) + "\n";
  Bytes b(head.begin(), head.end());
  const std::uint64_t pixels = std::uint64_t(width) * height;
  switch (code) {
    case '1':
      b.resize(b.size() + pixels, '0');
      break;
    case '2':
    case '3': {
      const std::string sample = std::to_string(maxval) + " ";
      const std::uint64_t samples = pixels * (code == '3' ? 3 : 1);
      b.reserve(b.size() + samples * sample.size());
      for (std::uint64_t i = 0; i < samples; ++i) b.insert(b.end(), sample.begin(), sample.end());
      break;
    }
    case '4':
      // Eight pixels go in each byte and rows are rounded up: width 4097 takes 513 bytes a row.
      b.resize(b.size() + (width + 7) / 8 * std::size_t(height), 0);
      break;
    default: {
      // Samples take two bytes when maxval is above 255; P6 has three samples a pixel, P5 one.
      const std::size_t sample = maxval > 255 ? 2 : 1;
      b.resize(b.size() + pixels * sample * (code == '6' ? 3 : 1), 0x80);
    }
  }
  return b;
}

Bytes webp(int width, int height, bool lossless, bool colour) {
  cv::Mat m(height, width, colour ? CV_8UC3 : CV_8UC1, cv::Scalar::all(200));
  cv::rectangle(m, cv::Rect(width / 4, height / 4, width / 2, height / 2),
                colour ? cv::Scalar(20, 80, 240) : cv::Scalar::all(20), cv::FILLED);
  std::vector<std::uint8_t> out;
  // OpenCV's WebP writer switches to lossless above quality 100.
  cv::imencode(".webp", m, out, {cv::IMWRITE_WEBP_QUALITY, lossless ? 101 : 90});
  return out;
}

}  // namespace hostile
