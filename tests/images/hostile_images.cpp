/*
 * Builds the malformed and oversized files for the hostile-file tests. encodeJpeg encodes a real
 * JPEG into memory with libjpeg, and jpegClaim and jpegManyScans then patch or extend its bytes;
 * the DICOM, PBM and BMP builders append their fields little-endian by hand. deflated compresses a
 * header plus a long run of one fill byte in fixed-size steps, so the uncompressed data never sits
 * in memory, and write stores any result in a file.
 */
#include "hostile_images.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

// clang-format off
#include <jpeglib.h>  // after <cstdio>: it uses FILE
// clang-format on

namespace hostile {

namespace {

void le16(Bytes &b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8 & 0xFF);
}
void le32(Bytes &b, std::uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}
void text(Bytes &b, const char *s) {
  b.insert(b.end(), s, s + std::strlen(s));
}

// One explicit-VR little-endian DICOM element with a short length.
void element(Bytes &b, unsigned group, unsigned item, const char *vr, const Bytes &value) {
  le16(b, group);
  le16(b, item);
  text(b, vr);
  le16(b, static_cast<unsigned>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
}
Bytes us(unsigned v) {
  Bytes b;
  le16(b, v);
  return b;
}
Bytes str(const char *s) {
  Bytes b(s, s + std::strlen(s));
  // DICOM values have even length: the "UI" strings here, which start with '1', are padded with a
  // zero byte, and others with a space.
  if (b.size() % 2 != 0) b.push_back(s[0] == '1' ? 0 : ' ');
  return b;
}

// The compressor writes into a buffer that libjpeg allocates; the destructor destroys the
// compressor and frees that buffer, so the bytes must be copied out before the sink goes away.
struct JpegSink {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  unsigned char *data = nullptr;
  unsigned long size = 0;
  JpegSink() {
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &data, &size);
  }
  ~JpegSink() {
    jpeg_destroy_compress(&info);
    std::free(data);
  }
};

Bytes encodeJpeg(int width, int height, int components, bool progressive) {
  JpegSink sink;
  sink.info.image_width = width;
  sink.info.image_height = height;
  sink.info.input_components = components;
  sink.info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&sink.info);
  if (progressive) jpeg_simple_progression(&sink.info);
  jpeg_start_compress(&sink.info, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * components);
  for (int y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < row.size(); ++x)
      row[x] = static_cast<JSAMPLE>((x * 7 + y * 3) & 0xFF);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&sink.info, rows, 1);
  }
  jpeg_finish_compress(&sink.info);
  return Bytes(sink.data, sink.data + sink.size);
}

// Position of the first marker FF xx with xx in `markers`, after SOI.
std::size_t findMarker(const Bytes &b, std::initializer_list<std::uint8_t> markers,
                       std::size_t from = 2) {
  for (std::size_t i = from; i + 1 < b.size(); ++i) {
    if (b[i] != 0xFF) continue;
    for (std::uint8_t m : markers) {
      if (b[i + 1] == m) return i;
    }
  }
  throw std::runtime_error("marker not found");
}

}  // namespace

Bytes exrStub() {
  return {0x76, 0x2f, 0x31, 0x01, 0x02, 0x00, 0x00, 0x00};
}

Bytes pgmWithDicom(unsigned side) {
  Bytes b;
  // A PGM header, zeros up to byte 128 and then DICM: the same bytes begin both a PGM and a DICOM
  // file.
  text(b, "P5#\n4 4 255\n");
  b.resize(128, 0);
  text(b, "DICM");
  Bytes meta;
  meta.insert(meta.end(), {0x02, 0x00, 0x01, 0x00, 'O', 'B', 0, 0, 2, 0, 0, 0, 0, 1});
  element(meta, 0x0002, 0x0002, "UI", str("1.2.840.10008.5.1.4.1.1.7"));
  element(meta, 0x0002, 0x0003, "UI", str("1.2.3.4.5"));
  element(meta, 0x0002, 0x0010, "UI", str("1.2.840.10008.1.2.1.99"));
  element(b, 0x0002, 0x0000, "UL", {0, 0, 0, 0});
  // The group length is written as zero and patched once the meta elements are appended; only its
  // low two bytes are set.
  const std::size_t lengthAt = b.size() - 4;
  b.insert(b.end(), meta.begin(), meta.end());
  b[lengthAt] = meta.size() & 0xFF;
  b[lengthAt + 1] = meta.size() >> 8 & 0xFF;

  Bytes set;
  element(set, 0x0008, 0x0016, "UI", str("1.2.840.10008.5.1.4.1.1.7"));
  element(set, 0x0008, 0x0018, "UI", str("1.2.3.4.5"));
  element(set, 0x0028, 0x0002, "US", us(1));
  element(set, 0x0028, 0x0004, "CS", str("MONOCHROME2"));
  element(set, 0x0028, 0x0010, "US", us(side));
  element(set, 0x0028, 0x0011, "US", us(side));
  element(set, 0x0028, 0x0100, "US", us(8));
  element(set, 0x0028, 0x0101, "US", us(8));
  element(set, 0x0028, 0x0102, "US", us(7));
  element(set, 0x0028, 0x0103, "US", us(0));
  set.insert(set.end(), {0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0});
  le32(set, side * side);
  // The side * side zero bytes of pixel data follow the data set inside one raw deflate stream: a
  // side of 500 gives 250,000 bytes that compress to very little.
  const Bytes deflated = hostile::deflated(set, std::uint64_t(side) * side, 0, true);
  b.insert(b.end(), deflated.begin(), deflated.end());
  return b;
}

Bytes pbmCrComment(std::size_t size) {
  Bytes b;
  // A CR follows the comment mark, and two size lines come after it: the picture is 8200 x 8200 or
  // 4 x 4, depending on where a reader ends the comment.
  text(b, "P4\n#\r8200 8200\n4 4\n");
  if (b.size() < size) b.resize(size, 0);
  return b;
}

Bytes jpegClaim(int width, int height, int components, bool progressive) {
  // Only an 8 x 8 picture is encoded; the frame header's size fields are then rewritten, so the
  // scan data covers far less than the claim.
  Bytes b = encodeJpeg(8, 8, components, progressive);
  // SOF0/SOF2: length (2), precision (1), height (2), width (2).
  const std::size_t sof = findMarker(b, {0xC0, 0xC2});
  b[sof + 5] = height >> 8 & 0xFF;
  b[sof + 6] = height & 0xFF;
  b[sof + 7] = width >> 8 & 0xFF;
  b[sof + 8] = width & 0xFF;
  return b;
}

Bytes jpegManyScans(int width, int height, int scans) {
  Bytes b = encodeJpeg(width, height, 1, true);
  std::size_t last = 0, count = 0;
  // Walks every SOS marker up to the EOI, counting the encoder's scans and keeping the last one;
  // byte stuffing keeps FF DA out of entropy data, so each hit is a real marker.
  for (std::size_t i = findMarker(b, {0xDA}); b[i + 1] == 0xDA;
       i = findMarker(b, {0xDA, 0xD9}, i + 2)) {
    last = i;
    ++count;
  }
  // The repeated scans are headers alone: no coefficient data, the cheapest
  // scan a file can hold, and still one walk over every block.
  const std::size_t header = 2 + (std::size_t(b[last + 2]) << 8 | b[last + 3]);
  const Bytes scan(b.begin() + static_cast<std::ptrdiff_t>(last),
                   b.begin() + static_cast<std::ptrdiff_t>(last + header));
  const std::size_t end = b.size() - 2;  // EOI
  Bytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(end));
  // count starts at the encoder's own scans, so the file ends with `scans` scans in all unless the
  // encoder wrote more.
  for (; count < static_cast<std::size_t>(scans); ++count) {
    out.insert(out.end(), scan.begin(), scan.end());
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

Bytes bmpRle8Claim(std::int32_t width, std::int32_t height, std::size_t size) {
  // File header, info header, palette, then the codes "end of line" and
  // "end of bitmap".
  const std::uint32_t colours = static_cast<std::uint32_t>((size < 62 ? 62 : size) - 58) / 4;
  Bytes b;
  text(b, "BM");
  le32(b, 0);
  le32(b, 0);
  le32(b, 14 + 40 + colours * 4);
  le32(b, 40);
  le32(b, static_cast<std::uint32_t>(width));
  le32(b, static_cast<std::uint32_t>(height));
  le16(b, 1);
  le16(b, 8);
  le32(b, 1);  // BI_RLE8
  le32(b, 4);
  le32(b, 2835);
  le32(b, 2835);
  le32(b, colours);
  le32(b, 0);
  for (std::uint32_t i = 0; i < colours; ++i) le32(b, 0);
  b.insert(b.end(), {0, 0, 0, 1});
  b[2] = b.size() & 0xFF;
  b[3] = b.size() >> 8 & 0xFF;
  return b;
}

void write(const std::string &name, const Bytes &bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes deflated(const Bytes &head, std::uint64_t count, std::uint8_t fill, bool raw) {
  z_stream z{};
  // Window bits of -15 make a raw deflate stream with no zlib header or checksum; 15 makes a zlib
  // stream.
  if (deflateInit2(&z, 9, Z_DEFLATED, raw ? -15 : 15, raw ? 9 : 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  Bytes out, chunk(1 << 16);
  // One 1 MiB block of the fill byte is fed again and again, so a large count costs only that
  // block plus the growing output.
  const Bytes block(1 << 20, fill);
  auto pump = [&](const std::uint8_t *data, std::size_t size, int flush) {
    z.next_in = const_cast<std::uint8_t *>(data);
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    } while (z.avail_out == 0);
  };
  pump(head.data(), head.size(), Z_NO_FLUSH);
  while (count > 0) {
    const std::size_t n = count < block.size() ? static_cast<std::size_t>(count) : block.size();
    pump(block.data(), n, Z_NO_FLUSH);
    count -= n;
  }
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

}  // namespace hostile
