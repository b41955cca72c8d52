/*
 * Makes TIFF files two ways. tiffPicture and tiffOverlappingStrips drive libtiff through callbacks
 * over an in-memory Sink, so libtiff writes a buffer instead of a file, and for the overlapping
 * strips reads it back. The other makers write a classic little-endian file by hand with
 * classicTiff: body bytes after the 8-byte header, then one directory of Entry records whose
 * offsets point into the body. These offsets often make many strips, tiles or tags share the same
 * bytes. tiffPicture takes its pixel values from tiffSample.
 */
#include "hostile_tiff.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace hostile {

namespace {

// libtiff writing into memory.
struct Sink {
  Bytes data;
  // The offset that every callback reads, writes and seeks from.
  toff_t pos = 0;
};
tmsize_t sinkRead(thandle_t h, void *out, tmsize_t n) {
  auto *s = static_cast<Sink *>(h);
  // Reads at most what lies past pos; a pos beyond the end reads 0 bytes.
  const toff_t count = std::min<toff_t>(static_cast<toff_t>(n),
                                        s->data.size() - std::min<toff_t>(s->pos, s->data.size()));
  std::memcpy(out, s->data.data() + s->pos, count);
  s->pos += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t sinkWrite(thandle_t h, void *in, tmsize_t n) {
  auto *s = static_cast<Sink *>(h);
  // Grows the buffer to cover the write; resize zeroes any gap a seek past the end left.
  if (s->pos + n > s->data.size()) s->data.resize(s->pos + n);
  std::memcpy(s->data.data() + s->pos, in, static_cast<std::size_t>(n));
  s->pos += n;
  return n;
}
toff_t sinkSeek(thandle_t h, toff_t offset, int whence) {
  auto *s = static_cast<Sink *>(h);
  if (whence == SEEK_CUR) offset += s->pos;
  if (whence == SEEK_END) offset += s->data.size();
  s->pos = offset;
  return offset;
}
int sinkClose(thandle_t) {
  return 0;
}
toff_t sinkSize(thandle_t h) {
  return static_cast<Sink *>(h)->data.size();
}
// Returning 0 refuses memory mapping, so libtiff goes through sinkRead.
int sinkMap(thandle_t, void **, toff_t *) {
  return 0;
}
void sinkUnmap(thandle_t, void *, toff_t) {}

// Writes the n low bytes little-endian: put(b, 0x0102, 2) appends 02 01.
void put(Bytes &b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A classic little-endian TIFF: the header, `body` after it, then one
// directory of `entries` (tag, type, count, value or offset), sorted by tag.
struct Entry {
  std::uint16_t tag, type;
  // `value` holds the datum itself when it fits in four bytes, otherwise its file offset.
  std::uint32_t count, value;
};
Bytes classicTiff(const Bytes &body, std::vector<Entry> entries) {
  // Sorts tags into ascending order, as a directory requires; equal tags keep their given order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
  Bytes b = {'I', 'I', 42, 0};
  // The directory goes after the body at an even offset: a 65-byte body puts it at 74, and resize
  // adds the pad byte.
  const std::uint32_t ifd = static_cast<std::uint32_t>(8 + body.size() + body.size() % 2);
  put(b, ifd, 4);
  b.insert(b.end(), body.begin(), body.end());
  b.resize(ifd);
  // Writes the count and 12 bytes per entry, then a zero next-directory offset that ends the
  // chain.
  put(b, entries.size(), 2);
  for (const Entry &e : entries) {
    put(b, e.tag, 2);
    put(b, e.type, 2);
    put(b, e.count, 4);
    put(b, e.value, 4);
  }
  put(b, 0, 4);
  return b;
}

// The tags of a gray 8-bit uncompressed picture in one strip at offset 8.
std::vector<Entry> grayStrip(std::uint32_t width, std::uint32_t height) {
  // Width and height as LONG, 8 bits, compression 1 (none), min-is-black, one strip at offset 8
  // right after the header, one sample, and every row in that strip of width x height bytes: 64
  // bytes for the 8 x 8 pictures below.
  return {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8},
          {259, 3, 1, 1},     {262, 3, 1, 1},      {273, 4, 1, 8},
          {277, 3, 1, 1},     {278, 4, 1, height}, {279, 4, 1, width * height}};
}

}  // namespace

std::uint32_t tiffSample(TiffFill fill, int bits, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t max = bits == 16 ? 0xFFFF : (1u << bits) - 1;
  switch (fill) {
    case TiffFill::Zero:
      return 0;
    case TiffFill::Checker:
      return (x + y) % 2 == 0 ? max : 0;
    case TiffFill::Ramp:
    default: {
      // The ramp runs through 0..255 and is then scaled: 1 bit keeps the top bit and 16 bits
      // multiplies by 257. x = 10, y = 100 gives 54, or 13878 at 16 bits.
      const std::uint32_t v = (x + 3 * y) % 256;
      return bits == 1 ? v / 128 : bits == 16 ? v * 257 : v;
    }
  }
}

Bytes tiffPicture(const TiffPicture &p) {
  Sink sink;
  std::string mode = "w";
  mode += p.bigEndian ? "b" : "l";
  if (p.bigTiff) mode += "8";
  TIFF *tiff = TIFFClientOpen("memory", mode.c_str(), &sink, sinkRead, sinkWrite, sinkSeek,
                              sinkClose, sinkSize, sinkMap, sinkUnmap);
  if (tiff == nullptr) throw std::runtime_error("TIFFClientOpen");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, p.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, p.samples);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, p.compression);
  // A negative photometric picks min-is-black for one sample and RGB otherwise.
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
               p.photometric >= 0 ? p.photometric
               : p.samples == 1   ? PHOTOMETRIC_MINISBLACK
                                  : PHOTOMETRIC_RGB);
  // Subsampling of 1 x 1 means YCbCr rows hold every sample at full size, as row writes them.
  if (p.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
               p.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  if (p.orientation != 0) TIFFSetField(tiff, TIFFTAG_ORIENTATION, p.orientation);
  if (p.predictor != 0) TIFFSetField(tiff, TIFFTAG_PREDICTOR, p.predictor);
  const bool tiled = p.tileWidth != 0 && p.tileHeight != 0;
  if (tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, p.tileWidth);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, p.tileHeight);
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                 p.rowsPerStrip != 0 ? p.rowsPerStrip : TIFFDefaultStripSize(tiff, 0));
  }
  // Separate planes write each sample as its own plane with one sample per pixel; contiguous data
  // is one plane with `samples` per pixel.
  const int planes = p.separatePlanes ? p.samples : 1;
  const int perPixel = p.separatePlanes ? 1 : p.samples;
  // One row of a plane, packed as libtiff stores it.
  const auto row = [&](std::uint32_t y, std::uint32_t x0, std::uint32_t w, Bytes &out) {
    // Rows round up to whole bytes; 1-bit samples fill from the top bit, and 16-bit samples are
    // copied in host byte order.
    out.assign((std::size_t(w) * perPixel * p.bits + 7) / 8, 0);
    for (std::uint32_t i = 0; i < w; ++i) {
      const std::uint32_t v = tiffSample(p.fill, p.bits, x0 + i, y);
      for (int c = 0; c < perPixel; ++c) {
        const std::size_t k = std::size_t(i) * perPixel + c;
        if (p.bits == 1) {
          if (v != 0) out[k / 8] |= 0x80 >> (k % 8);
        } else if (p.bits == 8) {
          out[k] = static_cast<std::uint8_t>(v);
        } else {
          std::uint16_t s = static_cast<std::uint16_t>(v);
          std::memcpy(&out[2 * k], &s, 2);
        }
      }
    }
  };
  Bytes line;
  if (tiled) {
    const tmsize_t tileBytes = TIFFTileSize(tiff);
    Bytes tile(static_cast<std::size_t>(tileBytes));
    const std::size_t tileRow = static_cast<std::size_t>(TIFFTileRowSize(tiff));
    for (int s = 0; s < planes; ++s) {
      for (std::uint32_t ty = 0; ty < p.height; ty += p.tileHeight) {
        for (std::uint32_t tx = 0; tx < p.width; tx += p.tileWidth) {
          // Zeroed each time, so the parts of edge tiles past the picture's right or bottom edge
          // stay 0.
          std::fill(tile.begin(), tile.end(), 0);
          for (std::uint32_t y = 0; y < p.tileHeight && ty + y < p.height; ++y) {
            // Edge tiles take only the remaining columns: width 100 with 64-pixel tiles gives 36
            // in the second column.
            row(ty + y, tx, std::min(p.tileWidth, p.width - tx), line);
            std::memcpy(&tile[y * tileRow], line.data(), std::min(line.size(), tileRow));
          }
          TIFFWriteTile(tiff, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(s));
        }
      }
    }
  } else {
    for (int s = 0; s < planes; ++s) {
      for (std::uint32_t y = 0; y < p.height; ++y) {
        row(y, 0, p.width, line);
        TIFFWriteScanline(tiff, line.data(), y, static_cast<std::uint16_t>(s));
      }
    }
  }
  // Closing writes the directory into the sink, so the data is returned only after it.
  TIFFClose(tiff);
  return sink.data;
}

Bytes tiffSharedBlobTags(unsigned tags, std::uint32_t blobBytes) {
  Bytes body(64, 0x80);
  // Pixels for the 8 x 8 strip sit at offset 8, followed by one blob of 0x11 at offset 72.
  body.resize(64 + blobBytes, 0x11);
  std::vector<Entry> entries = grayStrip(8, 8);
  for (unsigned i = 0; i < tags; ++i) {
    // Every private tag, typed UNDEFINED, points at the same blob: 1000 tags over a 1 MB blob
    // claim 1 GB from a file of about 1 MB.
    entries.push_back({static_cast<std::uint16_t>(40000 + i), 7, blobBytes, 8 + 64});
  }
  return classicTiff(body, entries);
}

Bytes tiffHugeCount(std::uint16_t tag, std::uint16_t type, std::uint32_t count) {
  Bytes body(64, 0x80);
  std::vector<Entry> entries = grayStrip(8, 8);
  const auto e =
      std::find_if(entries.begin(), entries.end(), [&](const Entry &x) { return x.tag == tag; });
  // The tag is replaced if grayStrip has it, so the directory holds it once, with `count` values
  // at offset 8.
  if (e != entries.end()) entries.erase(e);
  entries.push_back({tag, type, count, 8});
  return classicTiff(body, entries);
}

Bytes tiffSharedRowStrips(std::uint32_t width, std::uint32_t height) {
  // The row, then the offsets, then the byte counts.
  Bytes body(width, 0);
  // The offset arrays follow the row at an even offset: width 5 puts them at 14.
  const std::uint32_t offsets = 8 + width + width % 2;
  body.resize(offsets - 8);
  for (std::uint32_t i = 0; i < height; ++i) put(body, 8, 4);
  for (std::uint32_t i = 0; i < height; ++i) put(body, width, 4);
  std::vector<Entry> entries = grayStrip(width, height);
  for (Entry &e : entries) {
    // height strips of one row each, all starting at offset 8 and `width` bytes long, so one
    // stored row serves every row: 1000 x 100000 decodes 100 MB from about 0.8 MB.
    if (e.tag == 273) e = {273, 4, height, offsets};
    if (e.tag == 278) e.value = 1;
    if (e.tag == 279) e = {279, 4, height, offsets + 4 * height};
  }
  return classicTiff(body, entries);
}

Bytes tiffSharedTiles(std::uint32_t width, std::uint32_t height, std::uint32_t tile) {
  // Tiles across and down round up: 4096 x 4096 with 256-pixel tiles gives 16 x 16 = 256.
  const std::uint32_t across = (width + tile - 1) / tile, down = (height + tile - 1) / tile;
  const std::uint32_t tiles = across * down;
  // Deflated: libtiff wants an uncompressed tile's bytes in a buffer of its own.
  Bytes body(compressBound(tile * tile));
  uLongf packed = body.size();
  const Bytes zeros(tile * tile, 0);
  if (compress2(body.data(), &packed, zeros.data(), zeros.size(), 9) != Z_OK) {
    throw std::runtime_error("compress2");
  }
  const auto tileBytes = static_cast<std::uint32_t>(packed);
  body.resize(tileBytes);
  const std::uint32_t offsets = 8 + tileBytes + tileBytes % 2;
  body.resize(offsets - 8);
  // Every tile entry points at the one deflated tile at offset 8 with its packed length.
  for (std::uint32_t i = 0; i < tiles; ++i) put(body, 8, 4);
  for (std::uint32_t i = 0; i < tiles; ++i) put(body, tileBytes, 4);
  // Compression 8 (Deflate), tile width and length, then tile offsets and byte counts, with no
  // strip tags.
  std::vector<Entry> entries = {{256, 4, 1, width},       {257, 4, 1, height},
                                {258, 3, 1, 8},           {259, 3, 1, 8},
                                {262, 3, 1, 1},           {277, 3, 1, 1},
                                {322, 4, 1, tile},        {323, 4, 1, tile},
                                {324, 4, tiles, offsets}, {325, 4, tiles, offsets + 4 * tiles}};
  return classicTiff(body, entries);
}

Bytes tiffLong8Length(std::uint32_t valueOffset) {
  // ImageLength typed 16 (LONG8) in a classic file: its 8 bytes cannot fit the 4-byte field, so
  // `valueOffset` is read as their offset. With an empty body the directory starts at 8, where the
  // strip offset also points.
  return classicTiff({},
                     {{256, 4, 1, 8}, {257, 16, 1, valueOffset}, {273, 4, 1, 8}, {279, 4, 1, 64}});
}

Bytes tiffOverlappingStrips(std::uint32_t width, std::uint32_t height, int compression,
                            std::uint32_t blobBytes) {
  // The first row as libtiff codes it with FillOrder 2 (bit-reversed).
  Sink sink;
  TIFF *tiff = TIFFClientOpen("memory", "wl", &sink, sinkRead, sinkWrite, sinkSeek, sinkClose,
                              sinkSize, sinkMap, sinkUnmap);
  if (tiff == nullptr) throw std::runtime_error("TIFFClientOpen");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  // Bits are reversed in each byte, matching the FillOrder 2 that the final file declares.
  TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
  Bytes row(width);
  for (std::uint32_t x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(x * 5);
  TIFFWriteScanline(tiff, row.data(), 0, 0);
  TIFFClose(tiff);
  // Rewinds so libtiff reads the buffer it just wrote, starting from the header.
  sink.pos = 0;
  tiff = TIFFClientOpen("memory", "r", &sink, sinkRead, sinkWrite, sinkSeek, sinkClose, sinkSize,
                        sinkMap, sinkUnmap);
  if (tiff == nullptr) throw std::runtime_error("TIFFClientOpen");
  Bytes coded(static_cast<std::size_t>(TIFFRawStripSize(tiff, 0)));
  const tmsize_t got = TIFFReadRawStrip(tiff, 0, coded.data(), static_cast<tmsize_t>(coded.size()));
  TIFFClose(tiff);
  // Throws on a failed read or on a coded strip longer than blobBytes.
  if (got <= 0 || static_cast<std::size_t>(got) > blobBytes) throw std::runtime_error("strip");

  Bytes body(coded.begin(), coded.begin() + got);
  // Zeros fill the strip to blobBytes after its coded data.
  body.resize(blobBytes, 0);
  const std::uint32_t offsets = 8 + blobBytes + blobBytes % 2;
  body.resize(offsets - 8);
  // Every row's strip starts at offset 8 and is blobBytes long, so all rows decode the same coded
  // bytes.
  for (std::uint32_t i = 0; i < height; ++i) put(body, 8, 4);
  for (std::uint32_t i = 0; i < height; ++i) put(body, blobBytes, 4);
  return classicTiff(body, {{256, 4, 1, width},
                            {257, 4, 1, height},
                            {258, 3, 1, 8},
                            {259, 3, 1, static_cast<std::uint32_t>(compression)},
                            {262, 3, 1, 1},
                            {266, 3, 1, 2},
                            {273, 4, height, offsets},
                            {277, 3, 1, 1},
                            {278, 4, 1, 1},
                            {279, 4, height, offsets + 4 * height}});
}

}  // namespace hostile
