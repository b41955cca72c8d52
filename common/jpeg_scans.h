// What decoding a JPEG costs libjpeg (libjpeg-turbo 2.1, which OpenCV and
// Qt decode with here), read from the file's own markers the way libjpeg
// reads them. Both image gates, the library's and the program's, weigh a JPEG
// with it. A file's header only claims a size: the decoder's work is in its
// scans. Every scan walks all the blocks of its components, and a
// progressive refinement scan up to 63 coefficients of each, also when it
// holds no data; arithmetic coding decodes many coefficients from a few
// bytes, and a restart marker starts a fresh decode for two bytes.
//
// Step (cost)                            how it is bounded here
// segments (APPn, COM, DHT, DQT, DAC)    walked by their lengths, linear in bytes
// scans                                  at most kMaxScans, each weighed below
// blocks a scan walks                    kBlock a block, whatever its data
// coefficients a scan visits             DC 1, AC Se - Ss + 1, sequential 64 a
//                                        block; a cheap walk plus the bytes
//                                        that drive decoding, at most a full
//                                        decode of every visit
// arithmetic decoding                    the same, at its own (higher) rates;
//                                        a DC scan pays a full decode a block
// restart intervals                      each restart marker pays a fresh MCU
// coefficient buffer (multi-scan)        its blocks, once
// output (IDCT, block smoothing)         every block, smoothing when the scans
//                                        leave low coefficients unrefined
// unknown or lossless SOF, hierarchical, refused: not weighed
// bad progression, malformed segments
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace jpeg_scans {

// Most scans a file may have. Real progressive files have about ten.
constexpr std::uint32_t kMaxScans = 1000;

// Most steps a decode may take. A step is about a nanosecond of libjpeg on
// the machine the rates in jpeg_scans.cpp were measured on (busy: the
// files at the limit took 0.3 to 0.6 s there). It admits an 8192 x 8192 gray
// baseline mask, the largest progressive gray one the memory budget allows
// with a few megabytes of data, and any ordinary 1920 x 1080 colour one.
constexpr std::uint64_t kMaxWork = 600'000'000;

struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 0;
  bool progressive = false;
  bool arithmetic = false;
  // Decoded through a buffer of every coefficient (progressive, or the
  // first scan lacks components).
  bool multiScan = false;
  std::uint32_t scans = 0;  // the scans libjpeg decodes
  // Coefficient blocks of all components, each padded to whole MCUs as
  // libjpeg allocates them.
  std::uint64_t blocks = 0;
  std::uint64_t work = 0;  // steps, as above
};

// The layout and weight of the JPEG in `data`, read as libjpeg reads it up
// to its end of image (or of the data); nullopt for a file that cannot be
// weighed: no frame or scan, a process libjpeg does not decode (lossless,
// hierarchical), a malformed or truncated segment, a scan libjpeg would
// refuse, more than kMaxScans scans.
std::optional<Layout> weigh(const std::uint8_t *data, std::size_t size);

}  // namespace jpeg_scans
