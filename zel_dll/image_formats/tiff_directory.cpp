#include "tiff_directory.h"

#include <algorithm>
#include <array>

namespace zel::images::formats::tiff {

namespace {

using Bytes = std::vector<std::uint8_t>;

// libtiff refuses a BigTIFF directory of more entries (TIFFFetchDirectory).
constexpr std::uint64_t kMaxBigTiffEntries = 4096;

// Values a per-sample tag may list; far above any picture OpenCV reads (at
// most four samples a pixel).
constexpr std::uint64_t kMaxPerSample = 64;

class Reader {
 public:
  Reader(const std::uint8_t *data, std::size_t size, bool bigEndian)
      : m_data(data), m_size(size), m_bigEndian(bigEndian) {}
  bool has(std::uint64_t at, std::uint64_t n) const { return at <= m_size && n <= m_size - at; }
  // `n` bytes at `at` as an unsigned number; the caller checked has(at, n).
  std::uint64_t number(std::uint64_t at, int n) const {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t byte = m_data[at + (m_bigEndian ? i : n - 1 - i)];
      v = v << 8 | byte;
    }
    return v;
  }

 private:
  const std::uint8_t *m_data;
  std::size_t m_size;
  bool m_bigEndian;
};

void put(Bytes &out, std::uint64_t v, int n, bool bigEndian) {
  for (int i = 0; i < n; ++i) {
    const int shift = 8 * (bigEndian ? n - 1 - i : i);
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

// The tags that change what libtiff and OpenCV 4.6 decode (the pixels, their
// layout and how libtiff's RGBA reader converts them), with the most values
// each may have. Everything else (descriptions, resolutions, EXIF, GPS and
// SubIFD pointers, ICC and XMP data, private tags) is left out of the copy.
// JPEG tables and old-style JPEG fields are not kept: the gate refuses
// JPEG-compressed TIFFs.
enum : std::uint16_t {
  kWidth = 256,
  kLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kStripOffsets = 273,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kPlanarConfig = 284,
  kTileWidth = 322,
  kTileLength = 323,
  kTileOffsets = 324,
  kTileByteCounts = 325,
};
constexpr std::uint64_t kCieLab = 8;       // the photometric interpretation
constexpr std::uint64_t kStrileArray = 0;  // bounded by the strips or tiles
struct Kept {
  std::uint16_t tag;
  std::uint64_t maxCount;
};
constexpr std::array<Kept, 30> kKept = {{
    {kWidth, 1},
    {kLength, 1},
    {kBitsPerSample, kMaxPerSample},
    {kCompression, 1},
    {kPhotometric, 1},
    {266, 1},  // fill order
    {kStripOffsets, kStrileArray},
    {274, 1},  // orientation
    {kSamplesPerPixel, 1},
    {kRowsPerStrip, 1},
    {kStripByteCounts, kStrileArray},
    {kPlanarConfig, 1},
    {292, 1},          // T4 options
    {293, 1},          // T6 options
    {317, 1},          // predictor
    {318, 2},          // white point (CIE L*a*b* to RGB)
    {320, 3 * 65536},  // colour map: three curves of at most 2^16 entries
    {kTileWidth, 1},
    {kTileLength, 1},
    {kTileOffsets, kStrileArray},
    {kTileByteCounts, kStrileArray},
    {332, 1},                // ink set
    {338, kMaxPerSample},    // extra samples
    {339, kMaxPerSample},    // sample format
    {529, 3},                // YCbCr coefficients
    {530, 2},                // YCbCr subsampling
    {531, 1},                // YCbCr positioning
    {532, 6},                // reference black and white
    {32995, 1},              // matteing (old extra samples)
    {32996, kMaxPerSample},  // data type (old sample format)
}};

const Kept *kept(std::uint16_t tag) {
  for (const Kept &k : kKept) {
    if (k.tag == tag) return &k;
  }
  return nullptr;
}

bool strileArray(std::uint16_t tag) {
  return tag == kStripOffsets || tag == kStripByteCounts || tag == kTileOffsets ||
         tag == kTileByteCounts;
}

struct Taken {
  Entry entry;
  std::uint64_t count;  // the values the copy keeps
};

// An unsigned integer tag's one value as libtiff reads it.
std::optional<std::uint64_t> scalar(const Reader &r, const Entry &e) {
  if (e.count != 1) return std::nullopt;
  switch (e.type) {
    case 1:  // BYTE
    case 7:  // UNDEFINED
      return r.number(e.at, 1);
    case 3:  // SHORT
      return r.number(e.at, 2);
    case 4:   // LONG
    case 13:  // IFD
      return r.number(e.at, 4);
    case 16:  // LONG8
    case 18:  // IFD8
      return r.number(e.at, 8);
    default:
      return std::nullopt;
  }
}

std::uint64_t howMany(std::uint64_t n, std::uint64_t unit) {
  return n / unit + (n % unit != 0 ? 1 : 0);
}

}  // namespace

std::size_t typeSize(std::uint16_t type) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
    case 16:  // LONG8
    case 17:  // SLONG8
    case 18:  // IFD8
      return 8;
    default:
      return 0;
  }
}

std::optional<Directory> readFirstDirectory(const std::uint8_t *data, std::size_t size) {
  if (data == nullptr || size < 8) return std::nullopt;
  Directory d;
  if (data[0] == 'I' && data[1] == 'I') {
    d.bigEndian = false;
  } else if (data[0] == 'M' && data[1] == 'M') {
    d.bigEndian = true;
  } else {
    return std::nullopt;
  }
  const Reader r(data, size, d.bigEndian);
  const std::uint64_t version = r.number(2, 2);
  std::uint64_t ifd = 0;
  if (version == 42) {
    ifd = r.number(4, 4);
  } else if (version == 43) {
    // BigTIFF: offsets of eight bytes, then two reserved bytes of zero.
    if (size < 16 || r.number(4, 2) != 8 || r.number(6, 2) != 0) return std::nullopt;
    d.bigTiff = true;
    ifd = r.number(8, 8);
  } else {
    return std::nullopt;
  }
  const int countBytes = d.bigTiff ? 8 : 2;
  const int entryBytes = d.bigTiff ? 20 : 12;
  const int fieldBytes = d.bigTiff ? 8 : 4;
  if (!r.has(ifd, countBytes)) return std::nullopt;
  const std::uint64_t entries = r.number(ifd, countBytes);
  if (entries == 0 || (d.bigTiff && entries > kMaxBigTiffEntries)) return std::nullopt;
  const std::uint64_t first = ifd + countBytes;
  if (!r.has(first, entries * entryBytes)) return std::nullopt;
  d.entries.reserve(static_cast<std::size_t>(entries));
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t at = first + i * entryBytes;
    Entry e;
    e.tag = static_cast<std::uint16_t>(r.number(at, 2));
    e.type = static_cast<std::uint16_t>(r.number(at + 2, 2));
    e.count = r.number(at + 4, fieldBytes);
    const std::uint64_t field = at + 4 + fieldBytes;
    const std::size_t unit = typeSize(e.type);
    // A value that fits the field is in it; an unknown type's is nowhere.
    const bool inside = unit != 0 && e.count <= static_cast<std::uint64_t>(fieldBytes) / unit;
    e.at = inside ? field : r.number(field, fieldBytes);
    d.entries.push_back(e);
  }
  return d;
}

std::optional<Bytes> decodableCopy(const std::uint8_t *data, std::size_t size) {
  const std::optional<Directory> dir = readFirstDirectory(data, size);
  if (!dir) return std::nullopt;
  const Reader r(data, size, dir->bigEndian);
  const std::uint64_t fieldBytes = dir->bigTiff ? 8 : 4;

  // libtiff uses the first of repeated tags and ignores the rest.
  std::vector<Taken> taken;
  for (const Entry &e : dir->entries) {
    const Kept *k = kept(e.tag);
    if (k == nullptr) continue;
    if (std::any_of(taken.begin(), taken.end(),
                    [&](const Taken &t) { return t.entry.tag == e.tag; })) {
      continue;
    }
    if (typeSize(e.type) == 0) return std::nullopt;
    if (k->maxCount != kStrileArray && e.count > k->maxCount) return std::nullopt;
    taken.push_back({e, e.count});
  }
  const auto find = [&](std::uint16_t tag) -> Taken * {
    for (Taken &t : taken) {
      if (t.entry.tag == tag) return &t;
    }
    return nullptr;
  };
  // The layout's numbers, each one value of an unsigned type, as libtiff
  // needs them; absent ones take libtiff's defaults.
  const auto value = [&](std::uint16_t tag, std::uint64_t absent) -> std::optional<std::uint64_t> {
    const Taken *t = find(tag);
    if (t == nullptr) return absent;
    return scalar(r, t->entry);
  };
  const auto width = value(kWidth, 0), length = value(kLength, 0);
  const auto samples = value(kSamplesPerPixel, 1), planar = value(kPlanarConfig, 1);
  const auto rowsPerStrip = value(kRowsPerStrip, UINT32_MAX);
  const auto tileWidth = value(kTileWidth, 0), tileLength = value(kTileLength, 0);
  const auto photometric = value(kPhotometric, 0);
  if (!width || !length || !samples || !planar || !rowsPerStrip || !tileWidth || !tileLength ||
      !photometric || *width == 0 || *length == 0 || *width > UINT32_MAX || *length > UINT32_MAX) {
    return std::nullopt;
  }
  // libtiff's count of strips or tiles (TIFFNumberOfStrips, TIFFNumberOfTiles).
  const std::uint64_t planes = *planar == 2 ? *samples : 1;
  std::uint64_t striles = 0;
  if (find(kTileWidth) != nullptr || find(kTileLength) != nullptr) {
    if (*tileWidth == 0 || *tileLength == 0) return std::nullopt;
    striles = howMany(*width, *tileWidth) * howMany(*length, *tileLength);
  } else {
    striles = *rowsPerStrip == 0 ? 1 : howMany(*length, *rowsPerStrip);
  }
  if (planes == 0 || planes > kMaxPerSample) return std::nullopt;
  striles *= planes;
  if (striles > (*photometric == kCieLab ? kMaxLabStrips : kMaxStrips)) return std::nullopt;
  if (find(kStripOffsets) == nullptr && find(kTileOffsets) == nullptr) return std::nullopt;

  // Every value the copy keeps lies within the file. libtiff reads no more
  // offsets or byte counts than the picture has strips or tiles.
  for (Taken &t : taken) {
    if (strileArray(t.entry.tag)) t.count = std::min(t.count, striles);
    const std::uint64_t bytes = t.count * typeSize(t.entry.type);
    if (!r.has(t.entry.at, bytes)) return std::nullopt;
  }

  // The file's bytes, then the new directory (sorted, as libtiff wants it),
  // then the values that do not fit their entries.
  std::sort(taken.begin(), taken.end(),
            [](const Taken &a, const Taken &b) { return a.entry.tag < b.entry.tag; });
  const bool be = dir->bigEndian;
  const int countBytes = dir->bigTiff ? 8 : 2;
  const std::uint64_t entryBytes = dir->bigTiff ? 20 : 12;
  Bytes copy(data, data + size);
  if (copy.size() % 2 != 0) copy.push_back(0);
  const std::uint64_t ifd = copy.size();
  std::uint64_t values = ifd + countBytes + taken.size() * entryBytes + fieldBytes;
  if (!dir->bigTiff && values > UINT32_MAX) return std::nullopt;
  Bytes tail;
  put(copy, taken.size(), countBytes, be);
  for (const Taken &t : taken) {
    const std::uint64_t bytes = t.count * typeSize(t.entry.type);
    put(copy, t.entry.tag, 2, be);
    put(copy, t.entry.type, 2, be);
    put(copy, t.count, static_cast<int>(fieldBytes), be);
    const std::uint8_t *from = data + t.entry.at;
    if (bytes <= fieldBytes) {
      copy.insert(copy.end(), from, from + bytes);
      copy.resize(copy.size() + (fieldBytes - bytes), 0);
    } else {
      const std::uint64_t at = values + tail.size();
      if (!dir->bigTiff && at + bytes > UINT32_MAX) return std::nullopt;
      put(copy, at, static_cast<int>(fieldBytes), be);
      tail.insert(tail.end(), from, from + bytes);
      if (tail.size() % 2 != 0) tail.push_back(0);
    }
  }
  put(copy, 0, static_cast<int>(fieldBytes), be);  // no further directory
  copy.insert(copy.end(), tail.begin(), tail.end());
  // The header points at the new directory.
  Bytes head;
  put(head, ifd, static_cast<int>(fieldBytes), be);
  std::copy(head.begin(), head.end(), copy.begin() + (dir->bigTiff ? 8 : 4));
  return copy;
}

}  // namespace zel::images::formats::tiff
