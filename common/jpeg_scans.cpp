#include "jpeg_scans.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace jpeg_scans {

namespace {

// Rates in steps, measured with libjpeg-turbo 2.1.5 on this project's
// development machine, each on files made to be its worst case.
struct Rates {
  std::uint64_t block;   // a block a scan walks (MCU setup, the decode call)
  std::uint64_t walk;    // a coefficient visited with nothing to decode
  std::uint64_t decode;  // a coefficient decoded in full
  std::uint64_t byte;    // a byte of entropy-coded data: the most work it drives
};
// Huffman: a refinement scan over zero coefficients walks them at about a
// step each; data drives at most about 60 steps a byte (a correction bit a
// bit, each a mispredicted branch); once a scan's data is out, libjpeg skips
// its blocks until the next restart marker. A progressive scan pays more a
// block than a sequential one (libjpeg-turbo's fast path).
constexpr Rates kHuffmanSequential{4, 1, 8, 60};
constexpr Rates kHuffmanProgressive{12, 1, 8, 60};
// Arithmetic: decoding goes on without data, at a few decisions a
// coefficient; a coefficient of large magnitude takes about 30 decisions for
// one bit of data (its sign), and a DC difference even without that.
constexpr Rates kArithmetic{12, 6, 200, 800};
constexpr std::uint64_t kScan = 10'000;    // a scan's setup (tables, statistics)
constexpr std::uint64_t kOutput = 50;      // a block's inverse DCT and output
constexpr std::uint64_t kBuffer = 400;     // a block of the coefficient buffer, first touched
constexpr std::uint64_t kSmoothing = 700;  // a block smoothed (progressive, low AC unrefined)

// libjpeg's limits (jmorecfg.h, jpeglib.h).
constexpr std::uint32_t kMaxDimension = 65500;
constexpr int kMaxComponents = 10;
constexpr int kMaxCompsInScan = 4;
constexpr int kMaxBlocksInMcu = 10;
constexpr int kSmoothedCoefficients = 10;  // libjpeg-turbo's SAVED_COEFS

struct Component {
  int id = 0;
  int h = 1, v = 1;
  std::uint64_t wide = 0, high = 0;  // blocks of the component
  std::uint64_t padded = 0;          // blocks, padded to whole MCUs
  // The successive approximation of the first coefficients (libjpeg's
  // coef_bits): -1 until a scan brings one.
  std::array<int, kSmoothedCoefficients> bits{};
};

struct Scan {
  std::uint64_t blocks = 0;     // blocks walked
  std::uint64_t visits = 0;     // coefficients visited
  std::uint64_t mcuVisits = 0;  // coefficients visited in one MCU
  bool arithmeticDc = false;    // a first DC scan, arithmetic: decoded in full
  std::uint64_t bytes = 0;      // entropy-coded data
  std::uint64_t restarts = 0;   // restart markers in it
};

std::uint64_t divUp(std::uint64_t n, std::uint64_t d) {
  return (n + d - 1) / d;
}

class Walker {
 public:
  Walker(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  std::optional<Layout> walk() {
    if (size_ < 2 || data_[0] != 0xFF || data_[1] != 0xD8) return std::nullopt;
    pos_ = 2;
    for (;;) {
      const int marker = nextMarker();
      if (marker < 0 || marker == 0xD9) break;  // end of data reads as end of image
      if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
        if (inScan_ && marker != 0x01) ++scan_.restarts;
        continue;  // parameterless
      }
      endScan();
      // A second scan in a single-scan file: libjpeg stops there (it
      // expected the end of image).
      if (marker == 0xDA && multiScanKnown_ && !layout_.multiScan) break;
      if (!segment(marker)) return std::nullopt;
    }
    endScan();
    if (layout_.scans == 0) return std::nullopt;
    finish();
    return layout_;
  }

 private:
  // libjpeg's next_marker: anything up to an FF, FF fill bytes, and FF 00
  // (a stuffed data byte) are skipped; inside a scan they are its data.
  int nextMarker() {
    const std::size_t from = pos_;
    for (;;) {
      const void *ff = std::memchr(data_ + pos_, 0xFF, size_ - pos_);
      pos_ = ff != nullptr ? std::size_t(static_cast<const std::uint8_t *>(ff) - data_) : size_;
      const std::size_t at = pos_;
      while (pos_ < size_ && data_[pos_] == 0xFF) ++pos_;
      if (pos_ >= size_) {
        if (inScan_) scan_.bytes += size_ - from;
        return -1;
      }
      if (data_[pos_] == 0) {
        ++pos_;
        continue;
      }
      if (inScan_) scan_.bytes += at - from;
      return data_[pos_++];
    }
  }

  // The segment after `marker`: its length and body, checked as libjpeg
  // checks them.
  bool segment(int marker) {
    if (pos_ + 2 > size_) return false;
    const std::size_t length = std::size_t(data_[pos_]) << 8 | data_[pos_ + 1];
    if (length < 2 || length > size_ - pos_) return false;
    const std::uint8_t *body = data_ + pos_ + 2;
    const std::size_t n = length - 2;
    pos_ += length;
    switch (marker) {
      case 0xC0:  // baseline
      case 0xC1:  // extended sequential, Huffman
      case 0xC2:  // progressive, Huffman
      case 0xC9:  // sequential, arithmetic
      case 0xCA:  // progressive, arithmetic
        return frame(marker, body, n);
      case 0xDA:
        return startScan(body, n);
      case 0xDD:
        if (n != 2) return false;
        restartInterval_ = unsigned(body[0]) << 8 | body[1];
        return true;
      case 0xC4:  // DHT
      case 0xCC:  // DAC
      case 0xDB:  // DQT
      case 0xDC:  // DNL, skipped by libjpeg
      case 0xFE:  // COM
        return true;
      default:
        return marker >= 0xE0 && marker <= 0xEF;  // APPn; anything else libjpeg refuses
    }
  }

  bool frame(int marker, const std::uint8_t *b, std::size_t n) {
    if (sawFrame_ || n < 6) return false;
    sawFrame_ = true;
    layout_.progressive = marker == 0xC2 || marker == 0xCA;
    layout_.arithmetic = marker == 0xC9 || marker == 0xCA;
    const int precision = b[0];
    layout_.height = std::uint32_t(b[1]) << 8 | b[2];
    layout_.width = std::uint32_t(b[3]) << 8 | b[4];
    const int count = b[5];
    if (precision != 8 || layout_.width == 0 || layout_.height == 0 ||
        layout_.width > kMaxDimension || layout_.height > kMaxDimension || count < 1 ||
        count > kMaxComponents || n != 6 + 3 * std::size_t(count)) {
      return false;
    }
    layout_.components = count;
    for (int i = 0; i < count; ++i) {
      Component c;
      c.id = b[6 + 3 * i];
      c.h = b[7 + 3 * i] >> 4;
      c.v = b[7 + 3 * i] & 15;
      if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return false;
      for (const Component &o : components_) {
        if (o.id == c.id) return false;  // libjpeg would rename it: not weighed
      }
      c.bits.fill(-1);
      components_.push_back(c);
      maxH_ = std::max(maxH_, c.h);
      maxV_ = std::max(maxV_, c.v);
    }
    for (Component &c : components_) {
      c.wide = divUp(std::uint64_t(layout_.width) * c.h, 8ull * maxH_);
      c.high = divUp(std::uint64_t(layout_.height) * c.v, 8ull * maxV_);
      c.padded = divUp(c.wide, c.h) * c.h * (divUp(c.high, c.v) * c.v);
      layout_.blocks += c.padded;
    }
    return true;
  }

  bool startScan(const std::uint8_t *b, std::size_t n) {
    if (!sawFrame_ || n < 1) return false;
    const int count = b[0];
    if (count < 1 || count > kMaxCompsInScan || n != 4 + 2 * std::size_t(count)) return false;
    std::vector<Component *> in;
    for (int i = 0; i < count; ++i) {
      Component *found = nullptr;
      for (Component &c : components_) {
        if (c.id == b[1 + 2 * i]) found = &c;
      }
      if (found == nullptr || std::find(in.begin(), in.end(), found) != in.end()) return false;
      in.push_back(found);
    }
    const int ss = b[1 + 2 * count], se = b[2 + 2 * count];
    const int ah = b[3 + 2 * count] >> 4, al = b[3 + 2 * count] & 15;
    if (layout_.progressive) {
      // libjpeg refuses these (JERR_BAD_PROGRESSION).
      const bool bad = (ss == 0 ? se != 0 : se < ss || se > 63 || count != 1) ||
                       (ah != 0 && al != ah - 1) || al > 13;
      if (bad) return false;
    }
    if (++layout_.scans > kMaxScans) return false;
    if (!multiScanKnown_) {
      multiScanKnown_ = true;
      layout_.multiScan = layout_.progressive || count < layout_.components;
    }
    // A sequential scan decodes every coefficient, whatever Ss and Se say.
    const std::uint64_t perBlock = !layout_.progressive ? 64
                                   : ss == 0            ? 1
                                                        : std::uint64_t(se - ss + 1);
    scan_ = Scan{};
    int mcuBlocks = 0;
    for (Component *c : in) {
      const bool interleaved = count > 1;
      const std::uint64_t blocks = interleaved ? c->padded : c->wide * c->high;
      scan_.blocks += blocks;
      mcuBlocks += interleaved ? c->h * c->v : 1;
      if (layout_.progressive) {
        for (int k = ss; k <= se && k < kSmoothedCoefficients; ++k) c->bits[k] = al;
      }
    }
    if (mcuBlocks > kMaxBlocksInMcu) return false;
    scan_.visits = scan_.blocks * perBlock;
    scan_.mcuVisits = std::uint64_t(mcuBlocks) * perBlock;
    scan_.arithmeticDc = layout_.arithmetic && layout_.progressive && ss == 0 && ah == 0;
    inScan_ = true;
    return true;
  }

  void endScan() {
    if (!inScan_) return;
    inScan_ = false;
    const Rates &r = layout_.arithmetic    ? kArithmetic
                     : layout_.progressive ? kHuffmanProgressive
                                           : kHuffmanSequential;
    const std::uint64_t full = scan_.visits * r.decode;
    // A scan starts decoding afresh once, and again at each restart marker
    // (libjpeg clears its out-of-data state there): up to an MCU each.
    const std::uint64_t fresh = 1 + (restartInterval_ > 0 ? scan_.restarts : 0);
    const std::uint64_t freshVisits =
        fresh > scan_.visits / std::max<std::uint64_t>(scan_.mcuVisits, 1)
            ? scan_.visits
            : fresh * scan_.mcuVisits;
    const std::uint64_t driven =
        scan_.visits * r.walk + scan_.bytes * r.byte + freshVisits * r.decode;
    layout_.work +=
        kScan + scan_.blocks * r.block + (scan_.arithmeticDc ? full : std::min(full, driven));
  }

  void finish() {
    // libjpeg-turbo smooths the blocks of a progressive file whose first AC
    // coefficients are not all refined to the last bit (when every
    // component has its DC).
    bool smoothing = false;
    if (layout_.progressive) {
      bool dc = true;
      for (const Component &c : components_) {
        dc = dc && c.bits[0] >= 0;
        for (int k = 1; k < kSmoothedCoefficients; ++k) smoothing = smoothing || c.bits[k] != 0;
      }
      smoothing = smoothing && dc;
    }
    layout_.work += layout_.blocks *
                    (kOutput + (layout_.multiScan ? kBuffer : 0) + (smoothing ? kSmoothing : 0));
  }

  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  Layout layout_;
  std::vector<Component> components_;
  int maxH_ = 1, maxV_ = 1;
  bool sawFrame_ = false;
  bool multiScanKnown_ = false;
  unsigned restartInterval_ = 0;
  bool inScan_ = false;
  Scan scan_;
};

}  // namespace

std::optional<Layout> weigh(const std::uint8_t *data, std::size_t size) {
  if (data == nullptr) return std::nullopt;
  return Walker(data, size).walk();
}

}  // namespace jpeg_scans
