// Which chunks reach libpng, and why (libpng 1.6.39 under OpenCV 4.6 and Qt
// 5.15; neither asks libpng to keep unknown chunks):
//
//   chunk                 kept   why
//   IHDR PLTE IEND        yes    the picture; libpng checks them (and their CRC)
//   IDAT, first run       yes    libpng inflates all of the stream, also
//                                past the last row; unless too short to
//                                hold more than the rows plus
//                                kMaxExtraImageData, the rows alone are
//                                inflated here and stored (storedCopy), or,
//                                without room for that, the stream is
//                                inflated here first to that bound
//   IDAT after a break    no     libpng skips them (or fails without them)
//   tRNS <= 256 bytes     yes    alpha, and OpenCV's channel count
//   gAMA sRGB             yes    OpenCV's colour to gray runs through them
//   cHRM pHYs oFFs        yes    fixed size; Qt's colour space, resolution
//                                and offset (which a mirrored copy keeps)
//   first EXIF <= 64 KiB  yes    OpenCV turns the picture by it
//   tEXt zTXt iTXt        no     inflated, 8 MB each, by both readers
//   first iCCP <= 64 KiB  yes    libpng takes a known sRGB profile for an
//                                sRGB chunk (see gAMA); it inflates one
//                                profile, up to 8 MB (its limit)
//   larger or later iCCP  no     libpng reads one profile at most
//   sPLT bKGD sBIT hIST   no     neither reader uses them for the pixels
//   tIME, others          no
// A kept chunk of the wrong size is one libpng ignores, so it is dropped.
// CRCs are left to libpng: the kept chunks reach it unchanged, and a dropped
// chunk with a bad CRC is one libpng would have ignored; storedCopy checks
// the IDAT CRCs it replaces.
#include "png_chunks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "file_bytes.h"

namespace png_chunks {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kMaxLength = 0x7FFFFFFFu;  // libpng's PNG_UINT_31_MAX

std::uint32_t be32(const std::uint8_t *p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

constexpr std::uint32_t name(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}

bool letters(std::uint32_t type) {
  for (int i = 0; i < 4; ++i) {
    const unsigned c = type >> (8 * i) & 0xFF;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

bool critical(std::uint32_t type) {
  return (type >> 24 & 0x20) == 0;
}

// The fixed-size ancillary chunks kept, with their one valid length.
bool smallKept(std::uint32_t type, std::uint32_t length) {
  switch (type) {
    case name("tRNS"):
      return length <= 256;
    case name("gAMA"):
      return length == 4;
    case name("sRGB"):
      return length == 1;
    case name("cHRM"):
      return length == 32;
    case name("pHYs"):
    case name("oFFs"):
      return length == 9;
    default:
      return false;
  }
}

// The EXIF libpng stores: two equal byte-order letters first, and a sound
// CRC (it drops any other and takes the next one).
bool storedExif(const std::uint8_t *chunk, std::uint32_t length) {
  const std::uint8_t *d = chunk + 8;
  if (length < 2 || (d[0] != 'M' && d[0] != 'I') || d[1] != d[0]) return false;
  const uLong crc = crc32(crc32(0, chunk + 4, 4), d, length);
  return crc == be32(d + length);
}

// Bytes of the rows libpng inflates (a filter byte each, Adam7's seven
// passes when interlaced); above `limit`, limit + 1; nullopt for a header
// libpng refuses.
std::optional<std::uint64_t> rowBytes(const std::uint8_t *ihdr, std::uint64_t limit) {
  const std::uint64_t width = be32(ihdr), height = be32(ihdr + 4);
  const unsigned depth = ihdr[8], colour = ihdr[9], interlace = ihdr[12];
  unsigned channels = 0;
  switch (colour) {
    case 0:
    case 3:
      channels = 1;
      break;
    case 2:
      channels = 3;
      break;
    case 4:
      channels = 2;
      break;
    case 6:
      channels = 4;
      break;
    default:
      return std::nullopt;
  }
  if ((depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) || interlace > 1 ||
      width == 0 || height == 0 || width > kMaxLength || height > kMaxLength) {
    return std::nullopt;
  }
  const std::uint64_t bits = std::uint64_t(channels) * depth;
  const auto passRows = [&](std::uint64_t w, std::uint64_t h) -> std::uint64_t {
    if (w == 0 || h == 0) return 0;
    const std::uint64_t row = 1 + (w * bits + 7) / 8;  // at most 2^37
    return row > (limit + 1) / h ? limit + 1 : row * h;
  };
  std::uint64_t total = 0;
  if (interlace == 0) {
    total = passRows(width, height);
  } else {
    static const unsigned x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static const unsigned y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < 7; ++p) {
      const std::uint64_t w = width > x0[p] ? (width - x0[p] + dx[p] - 1) / dx[p] : 0;
      const std::uint64_t h = height > y0[p] ? (height - y0[p] + dy[p] - 1) / dy[p] : 0;
      total += passRows(w, h);
    }
  }
  return total > limit ? limit + 1 : total;
}

// Whether the zlib stream split over `pieces` ends (or fails: libpng then
// decides) within `most` inflated bytes.
bool inflatesWithin(const std::vector<std::pair<const std::uint8_t *, std::uint32_t>> &pieces,
                    std::uint64_t most) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  std::vector<std::uint8_t> scratch(1 << 16);
  std::uint64_t out = 0;
  for (const auto &[data, length] : pieces) {
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = length;
    int ret = Z_OK;
    do {
      z.next_out = scratch.data();
      z.avail_out = static_cast<uInt>(scratch.size());
      ret = inflate(&z, Z_NO_FLUSH);
      out += scratch.size() - z.avail_out;
      if (out > most) {
        inflateEnd(&z);
        return false;
      }
    } while (ret == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    if (ret != Z_OK && ret != Z_BUF_ERROR) break;  // the end, or damage libpng judges
  }
  inflateEnd(&z);
  return true;
}

}  // namespace

bool isPng(const std::uint8_t *data, std::size_t size) {
  return data != nullptr && size >= sizeof kSignature &&
         std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

namespace {

// Walks the chunk list of `data` as decodableChunks describes, calling
// `chunk(start, whole length, kept)` for each up to IEND; false when refused.
template <typename Visit>
bool walk(const std::uint8_t *data, std::size_t size, std::uint64_t maxImageData, Visit visit) {
  if (!isPng(data, size)) return false;
  enum { BeforeIdat, InIdat, AfterIdat } idat = BeforeIdat;
  bool exifSeen = false, iccSeen = false;
  std::size_t pos = sizeof kSignature;
  for (bool first = true;; first = false) {
    if (size - pos < 12) return false;  // truncated, or no IEND
    const std::uint8_t *chunk = data + pos;
    const std::uint32_t length = be32(chunk), type = be32(chunk + 4);
    if (length > kMaxLength || length > size - pos - 12 || !letters(type)) return false;
    pos += 12 + std::size_t(length);
    if (first != (type == name("IHDR"))) return false;
    bool keep = false;
    if (type == name("IHDR")) {
      if (length != 13) return false;
      const std::optional<std::uint64_t> rows = rowBytes(chunk + 8, maxImageData);
      if (!rows || *rows > maxImageData) return false;
      keep = true;
    } else if (type == name("IDAT")) {
      keep = idat != AfterIdat;
      idat = keep ? InIdat : idat;
    } else if (type == name("PLTE") || type == name("IEND")) {
      keep = true;
    } else if (critical(type)) {
      return false;  // libpng fails on an unknown critical chunk
    } else if (type == name("iCCP")) {
      keep = !iccSeen && length <= kMaxIccBytes;
      iccSeen = true;
    } else if (type == name("eXIf")) {
      if (!exifSeen && storedExif(chunk, length)) {
        exifSeen = true;
        keep = length <= kMaxExifBytes;
      }
    } else {
      keep = smallKept(type, length);
    }
    if (type != name("IDAT") && idat == InIdat) idat = AfterIdat;
    visit(chunk, 12 + std::size_t(length), keep);
    if (type == name("IEND")) break;
  }
  return idat != BeforeIdat;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decodableChunks(const std::uint8_t *data, std::size_t size,
                                                         std::uint64_t maxImageData) {
  std::size_t kept = sizeof kSignature;
  bool all = true;
  const bool sound =
      walk(data, size, maxImageData, [&](const std::uint8_t *, std::size_t n, bool keep) {
        if (keep) kept += n;
        all = all && keep;
      });
  if (!sound) return std::nullopt;
  std::vector<std::uint8_t> copy;
  if (all && kept == size) return copy;  // an ordinary PNG: nothing to drop
  copy.reserve(kept);
  copy.assign(data, data + sizeof kSignature);
  walk(data, size, maxImageData, [&](const std::uint8_t *chunk, std::size_t n, bool keep) {
    if (keep) copy.insert(copy.end(), chunk, chunk + n);
  });
  return copy;
}

namespace {

// The image data of a PNG that decodableChunks leaves as it is.
struct ImageData {
  std::uint64_t rows = 0;  // bytes of its rows, filter bytes included
  std::vector<std::pair<const std::uint8_t *, std::uint32_t>> pieces;  // IDAT contents
  std::uint64_t compressed = 0;
  std::size_t begin = 0, end = 0;  // the run of IDAT chunks in the file
};

// The list is sound (decodableChunks passed it): IHDR first, one run of
// IDAT, IEND last, and rows within its limit.
std::optional<ImageData> imageData(const std::uint8_t *png, std::size_t size) {
  if (!isPng(png, size) || size < sizeof kSignature + 25) return std::nullopt;
  const std::optional<std::uint64_t> rows = rowBytes(png + sizeof kSignature + 8, kMaxLength);
  if (!rows) return std::nullopt;
  ImageData d;
  d.rows = *rows;
  for (std::size_t pos = sizeof kSignature; size - pos >= 12;) {
    const std::uint32_t length = be32(png + pos), type = be32(png + pos + 4);
    if (length > size - pos - 12) return std::nullopt;
    if (type == name("IDAT")) {
      if (d.pieces.empty()) d.begin = pos;
      d.end = pos + 12 + std::size_t(length);
      d.pieces.emplace_back(png + pos + 8, length);
      d.compressed += length;
    }
    pos += 12 + std::size_t(length);
  }
  if (d.pieces.empty()) return std::nullopt;
  return d;
}

// Deflate inflates a byte to at most 1032 (a 258-byte match in two bits):
// a small stream cannot hide much, and an ordinary mask is one.
bool mayHideMuch(const ImageData &d) {
  return (d.compressed + 1) * 1032 > d.rows + kMaxExtraImageData;
}

constexpr std::uint32_t kStoredBlock = 65535;  // the most a stored block holds

void put32(std::uint8_t *p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

}  // namespace

bool imageDataBounded(const std::uint8_t *png, std::size_t size) {
  const std::optional<ImageData> d = imageData(png, size);
  if (!d) return false;
  return !mayHideMuch(*d) || inflatesWithin(d->pieces, d->rows + kMaxExtraImageData);
}

std::uint64_t storedCopyBytes(const std::uint8_t *png, std::size_t size) {
  const std::optional<ImageData> d = imageData(png, size);
  if (!d || !mayHideMuch(*d)) return 0;
  const std::uint64_t blocks = (d->rows + kStoredBlock - 1) / kStoredBlock;
  // An IDAT chunk (12 bytes) per stored block (5), the zlib header (2) and
  // Adler-32 (4).
  return size - (d->end - d->begin) + blocks * 17 + d->rows + 6;
}

namespace {
// The storage of this thread's last stored copy, kept for its next one.
thread_local std::vector<std::uint8_t> t_spare;
}  // namespace

StoredCopy::~StoredCopy() {
  if (bytes.capacity() <= file_bytes::kKeptBytes && bytes.capacity() > t_spare.capacity()) {
    t_spare = std::move(bytes);
  }
}

std::optional<StoredCopy> storedCopy(const std::uint8_t *png, std::size_t size, Window window) {
  const std::optional<ImageData> d = imageData(png, size);
  if (!d) return std::nullopt;
  // libpng checks the CRC of every IDAT chunk, and fails on a wrong one;
  // the copy's are new.
  for (const auto &[data, length] : d->pieces) {
    if (crc32(crc32(0, data - 4, 4), data, length) != be32(data + length)) return std::nullopt;
  }
  const std::uint64_t blocks = (d->rows + kStoredBlock - 1) / kStoredBlock;
  StoredCopy stored;
  std::vector<std::uint8_t> &copy = stored.bytes;
  copy = std::move(t_spare);
  copy.clear();
  copy.reserve(size - (d->end - d->begin) + blocks * 17 + d->rows + 6);
  copy.assign(png, png + d->begin);

  z_stream z{};
  // OpenCV leaves libpng to take the window the stream's header claims
  // (and fail on a distance beyond it); Qt asks it for the largest.
  if (inflateInit2(&z, window == Window::Maximum ? 15 : 0) != Z_OK) return std::nullopt;
  std::size_t piece = 0;
  std::uint64_t left = d->rows;
  bool complete = true;
  for (std::uint64_t b = 0; b < blocks && complete; ++b) {
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kStoredBlock));
    left -= length;
    const bool first = b == 0, last = b + 1 == blocks;
    const std::size_t chunk = copy.size();
    const std::uint32_t dataLength = (first ? 2 : 0) + 5 + length + (last ? 4 : 0);
    copy.resize(chunk + 12 + dataLength);
    std::uint8_t *p = copy.data() + chunk;
    put32(p, dataLength);
    put32(p + 4, name("IDAT"));
    p += 8;
    if (first) {
      *p++ = 0x78;  // deflate, a 32 KiB window
      *p++ = 0x01;  // no dictionary, the fastest level; a multiple of 31
    }
    *p++ = last ? 1 : 0;  // BFINAL, stored
    *p++ = std::uint8_t(length);
    *p++ = std::uint8_t(length >> 8);
    *p++ = std::uint8_t(~length);
    *p++ = std::uint8_t(~length >> 8);
    // The rows only: whatever follows them in the stream never reaches the
    // decoder, so it is never inflated. Damage or an end before the rows
    // are complete fails libpng's read of the rows as well.
    z.next_out = p;
    z.avail_out = length;
    while (z.avail_out > 0) {
      if (z.avail_in == 0) {
        if (piece == d->pieces.size()) {
          complete = false;  // libpng: "Not enough image data"
          break;
        }
        z.next_in = const_cast<Bytef *>(d->pieces[piece].first);
        z.avail_in = d->pieces[piece].second;
        ++piece;
        continue;
      }
      const int ret = inflate(&z, Z_NO_FLUSH);
      if (z.avail_out == 0) break;
      if (ret != Z_OK && ret != Z_BUF_ERROR) {
        complete = false;
        break;
      }
    }
    p += length;
    if (last) {
      put32(p, static_cast<std::uint32_t>(z.adler));  // inflate's, of all it gave
      p += 4;
    }
    put32(p, static_cast<std::uint32_t>(crc32(0, copy.data() + chunk + 4, 4 + dataLength)));
  }
  inflateEnd(&z);
  if (!complete) return std::nullopt;
  copy.insert(copy.end(), png + d->end, png + size);
  return stored;
}

}  // namespace png_chunks
