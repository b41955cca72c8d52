/*
 * Builds JPEG bytes for the tests. encode runs libjpeg's compressor into memory. Its output is
 * returned as it is, or patched: claim rewrites the frame size, and scanStarts finds scan headers
 * to cut out and repeat. Other files are assembled marker by marker with segment, huffmanTable,
 * scanHeader and BitWriter. The patching helpers walk segments by their lengths and rely on
 * libjpeg writing no entropy data before the first SOS.
 */
#include "hostile_jpeg.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// clang-format off
#include <jpeglib.h>  // after <cstdio>: it uses FILE
// clang-format on

namespace hostile {

namespace {

// Owns a compressor that writes into a buffer libjpeg allocates through jpeg_mem_dest. The
// destructor destroys the compressor and frees that buffer, so the bytes must be copied out while
// the Sink lives.
struct Sink {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  unsigned char *data = nullptr;
  unsigned long size = 0;
  Sink() {
    // The error manager must be attached before jpeg_create_compress.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &data, &size);
  }
  ~Sink() {
    jpeg_destroy_compress(&info);
    std::free(data);
  }
};

// Describes one single-component scan for a script: coefficients Ss..Se, with Ah and Al the
// successive-approximation bits already sent and held back. For example, scanOf(0, 1, 63, 0, 1)
// sends every AC coefficient of component 0 except its lowest bit.
jpeg_scan_info scanOf(int component, int ss, int se, int ah, int al) {
  jpeg_scan_info s{};
  s.comps_in_scan = 1;
  s.component_index[0] = component;
  s.Ss = ss;
  s.Se = se;
  s.Ah = ah;
  s.Al = al;
  return s;
}

// `script` empty: the coding's own scans.
Bytes encode(int width, int height, int components, JpegCoding coding, int restartInterval,
             const std::vector<jpeg_scan_info> &script = {}) {
  Sink sink;
  sink.info.image_width = static_cast<JDIMENSION>(width);
  sink.info.image_height = static_cast<JDIMENSION>(height);
  sink.info.input_components = components;
  // Set before jpeg_set_defaults, which picks the JPEG colour space from it and resets quality,
  // restart interval and coding; that is why those settings follow it.
  sink.info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&sink.info);
  jpeg_set_quality(&sink.info, 90, TRUE);
  sink.info.restart_interval = static_cast<unsigned>(restartInterval);
  sink.info.arith_code =
      coding == JpegCoding::Arithmetic || coding == JpegCoding::ArithmeticProgressive;
  // scan_info points into this local vector, which lives until after jpeg_finish_compress; a
  // caller's script replaces the simple progression.
  std::vector<jpeg_scan_info> scans = script;
  if (coding == JpegCoding::Progressive || coding == JpegCoding::ArithmeticProgressive) {
    if (scans.empty()) jpeg_simple_progression(&sink.info);
  } else if (coding == JpegCoding::NonInterleaved) {
    for (int c = 0; c < components; ++c) scans.push_back(scanOf(c, 0, 63, 0, 0));
  }
  if (!scans.empty()) {
    sink.info.scan_info = scans.data();
    sink.info.num_scans = static_cast<int>(scans.size());
  }
  jpeg_start_compress(&sink.info, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * components);
  for (int y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < row.size(); ++x) {
      // Samples depend on the position in the row, the channel (x % 3) and the row: x = 4, y = 2
      // gives 28 + 50 + 6 = 84.
      row[x] = static_cast<JSAMPLE>((x * 7 + (x % 3) * 50 + y * 3) & 0xFF);
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&sink.info, rows, 1);
  }
  jpeg_finish_compress(&sink.info);
  return Bytes(sink.data, sink.data + sink.size);
}

// Start of the first segment with `marker` (FF marker), walking the segments
// of a file libjpeg wrote (no entropy data before it).
std::size_t segmentAt(const Bytes &b, std::uint8_t marker) {
  // Starts past SOI. Each segment is FF, the marker and a big-endian length that counts its own
  // two bytes, so a DQT of length 67 at 2 moves i to 71. The walk stops at a non-FF byte and
  // throws if the marker is never reached.
  std::size_t i = 2;
  while (i + 3 < b.size() && b[i] == 0xFF && b[i + 1] != marker) {
    i += 2 + (std::size_t(b[i + 2]) << 8 | b[i + 3]);
  }
  if (i + 3 >= b.size() || b[i + 1] != marker) throw std::runtime_error("segment not found");
  return i;
}

void claim(Bytes &b, int width, int height) {
  std::size_t sof = 2;
  for (std::uint8_t m : {0xC0, 0xC1, 0xC2, 0xC9, 0xCA}) {
    try {
      sof = segmentAt(b, m);
      break;
    } catch (const std::runtime_error &) {
    }
  }
  // The frame header holds its length and precision, then height and width big-endian at offsets 5
  // to 8 from the marker; only the low 16 bits of each claim fit.
  b[sof + 5] = height >> 8 & 0xFF;
  b[sof + 6] = height & 0xFF;
  b[sof + 7] = width >> 8 & 0xFF;
  b[sof + 8] = width & 0xFF;
}

// Starts of the scans of a file libjpeg wrote, and its EOI.
std::vector<std::size_t> scanStarts(const Bytes &b, std::size_t &eoi) {
  std::vector<std::size_t> starts;
  // Entropy data stuffs a zero after each FF, so past the first SOS the pairs FF DA and FF D9
  // appear only as markers; the first FF D9 ends the search.
  for (std::size_t i = segmentAt(b, 0xDA); i + 1 < b.size(); ++i) {
    if (b[i] != 0xFF) continue;
    if (b[i + 1] == 0xDA) starts.push_back(i);
    if (b[i + 1] == 0xD9) {
      eoi = i;
      return starts;
    }
  }
  throw std::runtime_error("no end of image");
}

void segment(Bytes &b, std::uint8_t marker, const Bytes &body) {
  b.push_back(0xFF);
  b.push_back(marker);
  b.push_back((body.size() + 2) >> 8 & 0xFF);
  b.push_back((body.size() + 2) & 0xFF);
  b.insert(b.end(), body.begin(), body.end());
}

// SOI, a quantization table of ones and a progressive gray frame.
Bytes progressiveGrayHead(int width, int height) {
  Bytes b = {0xFF, 0xD8};
  Bytes dqt(65, 1);
  dqt[0] = 0;
  segment(b, 0xDB, dqt);
  // Progressive Huffman frame: precision 8, then one component with id 1, sampled 1 x 1 and using
  // table 0, which matches scanHeader's selector.
  segment(b, 0xC2,
          {8, std::uint8_t(height >> 8), std::uint8_t(height), std::uint8_t(width >> 8),
           std::uint8_t(width), 1, 1, 0x11, 0});
  return b;
}

// A Huffman table of class `cls` giving `symbols` codes of lengths 1, 2, ...
void huffmanTable(Bytes &b, int cls, const std::vector<std::uint8_t> &symbols) {
  Bytes body(17, 0);
  body[0] = std::uint8_t(cls << 4);
  // Gives one code of each length from 1 up: one symbol gets code 0, and two symbols get codes 0
  // and 10.
  for (std::size_t i = 0; i < symbols.size(); ++i) body[1 + i] = 1;
  body.insert(body.end(), symbols.begin(), symbols.end());
  segment(b, 0xC4, body);
}

void scanHeader(Bytes &b, int ss, int se, int ah, int al) {
  segment(b, 0xDA, {1, 1, 0x00, std::uint8_t(ss), std::uint8_t(se), std::uint8_t(ah << 4 | al)});
}

// Entropy-coded bits with FF stuffing, padded with ones.
struct BitWriter {
  Bytes &out;
  unsigned buffer = 0;
  int count = 0;
  void put(unsigned bits, int n) {
    for (int i = n - 1; i >= 0; --i) {
      buffer = buffer << 1 | (bits >> i & 1);
      if (++count == 8) flushByte();
    }
  }
  void flushByte() {
    out.push_back(std::uint8_t(buffer));
    // A stuffed zero after FF keeps the decoder from reading the byte as a marker.
    if ((buffer & 0xFF) == 0xFF) out.push_back(0);
    buffer = 0;
    count = 0;
  }
  void finish() {
    // Pads the last byte with 1 bits: count 3 adds five ones.
    if (count > 0) put(0xFF, 8 - count);
  }
};

}  // namespace

Bytes jpegEncoded(int width, int height, int components, JpegCoding coding, int restartInterval) {
  return encode(width, height, components, coding, restartInterval);
}

Bytes jpegArithmeticClaim(int width, int height, int components) {
  Bytes b = encode(8, 8, components, JpegCoding::ArithmeticProgressive, 0);
  claim(b, width, height);
  return b;
}

Bytes jpegRefinementScans(int width, int height, int scans, bool arithmetic) {
  if (arithmetic) {
    const std::vector<jpeg_scan_info> script = {scanOf(0, 0, 0, 0, 0), scanOf(0, 1, 63, 0, 1),
                                                scanOf(0, 1, 63, 1, 0)};
    Bytes b = encode(8, 8, 1, JpegCoding::ArithmeticProgressive, 0, script);
    claim(b, width, height);
    std::size_t eoi = 0;
    const std::size_t refine = scanStarts(b, eoi).back();
    // Covers the marker, the length field and the segment it counts, which is the refinement
    // scan's header without its entropy data.
    const std::size_t header = 2 + (std::size_t(b[refine + 2]) << 8 | b[refine + 3]);
    const Bytes scan(b.begin() + static_cast<std::ptrdiff_t>(refine),
                     b.begin() + static_cast<std::ptrdiff_t>(refine + header));
    Bytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(eoi));
    // The bare headers go after the three coded scans and before a fresh EOI: scans = 5 gives
    // three coded scans and two empty ones.
    for (int n = 3; n < scans; ++n) out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
  }
  // DC: one code (category 0); AC: one code, EOB14 (a run of 2^14 + 14 bits).
  Bytes b = progressiveGrayHead(width, height);
  huffmanTable(b, 0, {0x00});
  // Symbol E0 is run 14, size 0: an end-of-band run of 2^14 plus the 14 bits that follow it.
  huffmanTable(b, 1, {0xE0});
  const std::uint64_t blocks = std::uint64_t(width + 7) / 8 * ((height + 7) / 8);
  scanHeader(b, 0, 0, 0, 0);  // no data: every DC difference reads as zero
  for (int n = 1; n < scans; ++n) {
    scanHeader(b, 1, 63, n == 1 ? 0 : 1, n == 1 ? 1 : 0);
    BitWriter bits{b};
    // Code 0 followed by fourteen 1 bits makes a run of 16384 + 16383 = 32767 blocks. A 1024 x
    // 1024 claim (16384 blocks) needs one run, and 40000 blocks need two.
    for (std::uint64_t covered = 0; covered < blocks; covered += 32767) {
      bits.put(0, 1);
      bits.put(0x3FFF, 14);
    }
    bits.finish();
  }
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

Bytes jpegRestartEveryBlock(int width, int height, int acScans) {
  Bytes b = progressiveGrayHead(width, height);
  huffmanTable(b, 0, {0x00});
  huffmanTable(b, 1, {0x01, 0x00});  // code 0: a coefficient of magnitude 1
  // DRI with interval 1 puts a restart after every MCU, which in a one-component scan is one
  // block.
  segment(b, 0xDD, {0, 1});
  const std::uint64_t blocks = std::uint64_t(width + 7) / 8 * ((height + 7) / 8);
  const auto restarts = [&] {
    // Every interval but the last ends in a marker, cycling RST0..RST7: 4 blocks give D0, D1, D2,
    // and the last interval ends at the next SOS or at EOI.
    for (std::uint64_t i = 0; i + 1 < blocks; ++i) {
      b.push_back(0xFF);
      b.push_back(std::uint8_t(0xD0 + i % 8));
    }
  };
  scanHeader(b, 0, 0, 0, 0);
  restarts();
  for (int n = 0; n < acScans; ++n) {
    scanHeader(b, 1, 63, 0, 0);
    restarts();
  }
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

Bytes jpegWithScanBytesInApp(const Bytes &jpeg, std::size_t pairs) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  while (pairs > 0) {
    // 32000 pairs make a 64000-byte body of length 64002, which fits the 16-bit field. pairs =
    // 70000 gives segments of 32000, 32000 and 6000, and 0 gives none.
    const std::size_t n = pairs < 32000 ? pairs : 32000;
    Bytes body;
    for (std::size_t i = 0; i < n; ++i) {
      body.push_back(0xFF);
      body.push_back(0xDA);
    }
    segment(out, 0xEF, body);
    pairs -= n;
  }
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

}  // namespace hostile
