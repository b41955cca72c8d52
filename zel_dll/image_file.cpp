// The one way the loaders read a user's image: one opening, one buffer, the
// decoder's own choice and header, a bound on the decode, then the decode.
#include "image_file.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <string>

// clang-format off
#include <jpeglib.h>  // after <cstdio>: it uses FILE
// clang-format on

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zel::images {

namespace {

// ---- which decoder OpenCV chooses ----------------------------------------

// OpenCV compares every decoder's signature, in the order it registered them,
// with the file's first bytes, padded with spaces when the file is shorter
// than the longest signature (DICOM's, 132 bytes). The first match decodes.
enum class Decoder {
  Bmp,
  Hdr,
  Jpeg,
  WebP,
  SunRaster,
  Pxm,
  Pam,
  Pfm,
  Tiff,
  Png,
  Other,  // DICOM, JPEG 2000, EXR, GDAL, or no decoder at all
};

constexpr std::size_t kSignatureBytes = 160;

// isspace() in the C locale, as OpenCV's checks and its PxM parser use it.
bool isSpace(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isDigit(int c) {
  return c >= '0' && c <= '9';
}

Decoder chooseDecoder(const std::uint8_t *data, std::size_t size) {
  std::uint8_t s[kSignatureBytes];
  std::memset(s, ' ', sizeof s);
  std::memcpy(s, data, std::min(size, sizeof s));
  const auto starts = [&](const char *magic, std::size_t n) {
    return std::memcmp(s, magic, n) == 0;
  };
  if (starts("BM", 2)) return Decoder::Bmp;
  if (starts("#?RGBE", 6) || starts("#?RADIANCE", 10)) return Decoder::Hdr;
  if (starts("\xFF\xD8\xFF", 3)) return Decoder::Jpeg;
  {
    // OpenCV's WebP check is libwebp's own reading of the first 32 bytes,
    // which also takes bare VP8 and VP8L streams.
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(s, 32, &features) == VP8_STATUS_OK) return Decoder::WebP;
  }
  if (starts("\x59\xA6\x6A\x95", 4)) return Decoder::SunRaster;
  if (s[0] == 'P' && s[1] >= '1' && s[1] <= '6' && isSpace(s[2])) return Decoder::Pxm;
  if (s[0] == 'P' && s[1] == '7' && isSpace(s[2])) return Decoder::Pam;
  if (s[0] == 'P' && (s[1] == 'f' || s[1] == 'F') && isSpace(s[2])) return Decoder::Pfm;
  if (starts("II\x2A\x00", 4) || starts("MM\x00\x2A", 4) || starts("II\x2B\x00", 4) ||
      starts("MM\x00\x2B", 4)) {
    return Decoder::Tiff;
  }
  if (starts("\x89PNG\r\n\x1A\n", 8)) return Decoder::Png;
  return Decoder::Other;
}

// ---- OpenCV's own parsers, mirrored ---------------------------------------

// A little-endian byte stream that fails, as OpenCV's stream throws, on the
// first read past the end.
class Stream {
 public:
  Stream(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
  bool ok() const { return m_ok; }
  int byte() {
    if (m_pos >= m_size) {
      m_ok = false;
      return -1;
    }
    return m_data[m_pos++];
  }
  std::uint32_t word() {
    const std::uint32_t lo = byte() & 0xFF;
    return lo | (byte() & 0xFF) << 8;
  }
  std::uint32_t dword() {
    const std::uint32_t lo = word();
    return lo | word() << 16;
  }
  void skip(std::int64_t n) {
    if (n < 0 || static_cast<std::uint64_t>(n) > m_size - std::min(m_pos, m_size)) {
      m_pos = m_size + 1;  // the next read fails
    } else {
      m_pos += static_cast<std::size_t>(n);
    }
  }
  // n bytes must be there; their values are not needed.
  const std::uint8_t *bytes(std::size_t n) {
    if (m_pos > m_size || n > m_size - m_pos) {
      m_ok = false;
      return nullptr;
    }
    const std::uint8_t *p = m_data + m_pos;
    m_pos += n;
    return p;
  }

 private:
  const std::uint8_t *m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
  bool m_ok = true;
};

// OpenCV's BMP header rules: a header of 36 bytes or more with a signed
// width and height (a negative height is a top-down picture), or the OS/2
// header of 12 bytes; the depths and compressions it decodes; the palette
// that must be there; gray when every palette entry is gray.
std::optional<ImageHeader> bmpHeader(const std::uint8_t *data, std::size_t size) {
  constexpr int kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3;
  Stream in(data, size);
  in.skip(10);
  in.dword();  // pixel offset
  const auto headerSize = static_cast<std::int32_t>(in.dword());
  if (!in.ok() || headerSize <= 0) return std::nullopt;
  std::int64_t width = 0, height = 0;
  int channels = 1;
  if (headerSize >= 36) {
    width = static_cast<std::int32_t>(in.dword());
    height = static_cast<std::int32_t>(in.dword());
    const std::uint32_t bpp = in.dword() >> 16;
    const auto rle = static_cast<std::int32_t>(in.dword());
    if (!in.ok() || rle < kRgb || rle > kBitfields) return std::nullopt;
    in.skip(12);
    const auto colours = static_cast<std::int32_t>(in.dword());
    in.skip(headerSize - 36);
    const bool known =
        ((bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32) && rle == kRgb) ||
        ((bpp == 16 || bpp == 32) && (rle == kRgb || rle == kBitfields)) ||
        (bpp == 4 && rle == kRle4) || (bpp == 8 && rle == kRle8);
    if (!in.ok() || width <= 0 || height == 0 || !known) return std::nullopt;
    channels = bpp == 32 && rle != kRgb ? 4 : 3;
    if (bpp <= 8) {
      if (colours < 0 || colours > 256) return std::nullopt;
      const std::size_t entries = colours == 0 ? std::size_t(1) << bpp : colours;
      const std::uint8_t *palette = in.bytes(entries * 4);
      if (palette == nullptr) return std::nullopt;
      // Entries past those in the file are zero, that is gray.
      bool colour = false;
      for (std::size_t i = 0; i < std::min(entries, std::size_t(1) << bpp); ++i) {
        const std::uint8_t *e = palette + 4 * i;
        colour = colour || e[0] != e[1] || e[0] != e[2];
      }
      if (!colour) channels = 1;
    } else if (bpp == 16 && rle == kBitfields) {
      const std::uint32_t red = in.dword(), green = in.dword(), blue = in.dword();
      if (!in.ok() || blue != 0x1F || red != (green == 0x3E0 ? 0x7C00u : 0xF800u) ||
          (green != 0x3E0 && green != 0x7E0)) {
        return std::nullopt;
      }
    }
  } else if (headerSize == 12) {
    width = in.word();
    height = in.word();
    const std::uint32_t bpp = in.dword() >> 16;
    if (!in.ok() || width <= 0 || height == 0 ||
        !(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32)) {
      return std::nullopt;
    }
    if (bpp <= 8 && in.bytes((std::size_t(1) << bpp) * 3) == nullptr) return std::nullopt;
    channels = 3;  // an upper bound
  } else {
    return std::nullopt;
  }
  if (height < 0) height = -height;
  ImageHeader h;
  h.format = ImageFormat::Bmp;
  h.width = static_cast<std::uint32_t>(std::min<std::int64_t>(width, UINT32_MAX));
  h.height = static_cast<std::uint32_t>(std::min<std::int64_t>(height, UINT32_MAX));
  h.depth = CV_8U;
  h.channels = channels;
  h.workBytes = 8 * std::uint64_t(h.width) + 4096;  // row buffers
  return h;
}

// One number of a PxM header by OpenCV's rules: whitespace and comments
// before it, a comment running to the next CR or LF; the character after
// the digits is consumed and must be there.
std::optional<std::int64_t> pxmNumber(Stream &in) {
  int c = in.byte();
  while (in.ok() && !isDigit(c)) {
    if (c == '#') {
      do {
        c = in.byte();
      } while (in.ok() && c != '\n' && c != '\r');
      c = in.byte();
    } else if (isSpace(c)) {
      while (in.ok() && isSpace(c)) c = in.byte();
    } else {
      return std::nullopt;
    }
  }
  std::int64_t value = 0;
  while (in.ok() && isDigit(c)) {
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return std::nullopt;
    c = in.byte();
  }
  if (!in.ok()) return std::nullopt;
  return value;
}

std::optional<ImageHeader> pxmHeader(const std::uint8_t *data, std::size_t size) {
  Stream in(data, size);
  in.byte();  // 'P'
  const int code = in.byte();
  int channels = 1;
  if (code == '3' || code == '6') channels = 3;
  const std::optional<std::int64_t> width = pxmNumber(in);
  const std::optional<std::int64_t> height = width ? pxmNumber(in) : std::nullopt;
  if (!height) return std::nullopt;
  std::int64_t maxval = 1;
  if (code != '1' && code != '4') {
    const std::optional<std::int64_t> m = pxmNumber(in);
    if (!m) return std::nullopt;
    maxval = *m;
  }
  if (*width <= 0 || *height <= 0 || maxval <= 0 || maxval > 65535) return std::nullopt;
  ImageHeader h;
  h.format = ImageFormat::Pxm;
  h.width = static_cast<std::uint32_t>(*width);
  h.height = static_cast<std::uint32_t>(*height);
  h.depth = maxval > 255 ? CV_16U : CV_8U;
  h.channels = channels;
  h.workBytes = 8 * std::uint64_t(h.width) + 4096;
  return h;
}

// ---- headers read by the libraries OpenCV decodes with --------------------

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpegFail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}
void jpegQuiet(j_common_ptr) {}

// libjpeg's header reading, up to the first scan. A file of several scans
// (progressive, or one component at a time) is decoded through a buffer of
// every coefficient of the picture; every scan then walks all its blocks.
std::optional<ImageHeader> jpegHeader(const std::uint8_t *data, std::size_t size) {
  jpeg_decompress_struct info{};
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  error.manager.output_message = jpegQuiet;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  ImageHeader h;
  h.format = ImageFormat::Jpeg;
  h.width = info.image_width;
  h.height = info.image_height;
  h.depth = CV_8U;
  h.channels = info.num_components > 1 ? 3 : 1;
  std::uint64_t blocks = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info &comp = info.comp_info[c];
    const auto roundUp = [](std::uint64_t n, std::uint64_t m) { return (n + m - 1) / m * m; };
    blocks += roundUp(comp.width_in_blocks, comp.h_samp_factor) *
              roundUp(comp.height_in_blocks, comp.v_samp_factor);
  }
  const bool multiScan = jpeg_has_multiple_scans(&info) != FALSE;
  jpeg_destroy_decompress(&info);
  // Row buffers of the decoder and of OpenCV's colour conversion.
  h.workBytes = 64 * std::uint64_t(h.width) * 4 + 65536;
  if (multiScan) {
    if (jpeg_scans::countScans(data, size) * blocks > kMaxJpegScanBlocks) return std::nullopt;
    h.workBytes += blocks * sizeof(JBLOCK);
  }
  return h;
}

struct PngSource {
  const std::uint8_t *data;
  std::size_t size;
  std::size_t pos;
};

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
  if (n > source->size - source->pos) png_error(png, "end of data");
  std::memcpy(out, source->data + source->pos, n);
  source->pos += n;
}
void pngFail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void pngQuiet(png_structp, png_const_charp) {}

// libpng's reading of the chunks before the pixels, as OpenCV does it.
std::optional<ImageHeader> pngHeader(const std::uint8_t *data, std::size_t size) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  PngSource source{data, size, 0};
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &source, pngRead);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  ImageHeader h;
  h.format = ImageFormat::Png;
  h.width = width;
  h.height = height;
  h.depth = bitDepth == 16 ? CV_16U : CV_8U;
  h.channels = colourType == PNG_COLOR_TYPE_GRAY ? 1 : 4;  // 3 or 4: the larger
  // OpenCV's row table and libpng's rows.
  h.workBytes = 8 * std::uint64_t(height) + 16 * std::uint64_t(width) + 65536;
  return h;
}

struct TiffSource {
  const std::uint8_t *data;
  toff_t size;
  toff_t pos;
};

tmsize_t tiffRead(thandle_t handle, void *out, tmsize_t n) {
  auto *source = static_cast<TiffSource *>(handle);
  if (n < 0) return 0;
  const toff_t count = std::min<toff_t>(static_cast<toff_t>(n), source->size - source->pos);
  std::memcpy(out, source->data + source->pos, count);
  source->pos += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t tiffWrite(thandle_t, void *, tmsize_t) {
  return 0;
}
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto *source = static_cast<TiffSource *>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = source->pos;
  if (whence == SEEK_END) base = source->size;
  const toff_t target = base + offset;
  if (target < base || target > source->size) return static_cast<toff_t>(-1);
  source->pos = target;
  return target;
}
int tiffClose(thandle_t) {
  return 0;
}
toff_t tiffSize(thandle_t handle) {
  return static_cast<TiffSource *>(handle)->size;
}
int tiffNoMap(thandle_t, void **, toff_t *) {
  return 0;
}
void tiffNoUnmap(thandle_t, void *, toff_t) {}
int tiffQuiet(TIFF *, void *, const char *, const char *, va_list) {
  return 1;
}

// Compressions whose decoders work strip by strip within the strip buffer:
// none, the fax codes, LZW, PackBits and Deflate.
bool boundedCompression(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return true;
    default:
      return false;
  }
}

// libtiff's reading of the first directory, as OpenCV opens a buffer. OpenCV
// decodes a strip or tile at a time into a buffer of that strip or tile
// (four bytes a pixel when it goes through libtiff's RGBA reader).
std::optional<ImageHeader> tiffHeader(const std::uint8_t *data, std::size_t size) {
  TiffSource source{data, size, 0};
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return std::nullopt;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxReadBytes));
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuiet, nullptr);
  TIFF *tiff = TIFFClientOpenExt("", "rm", &source, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                 tiffSize, tiffNoMap, tiffNoUnmap, options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) return std::nullopt;
  std::uint32_t width = 0, height = 0;
  std::uint16_t photometric = 0, bits = 1, samples = 1, compression = COMPRESSION_NONE;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  const bool required = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
                        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1 &&
                        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  // OpenCV's strip or tile: the rows per strip as the file gives them (not
  // cut to the picture's height), the picture's size when the tag is absent.
  std::uint32_t tileWidth = 0, tileHeight = 0;
  if (TIFFIsTiled(tiff)) {
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
  } else {
    TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &tileHeight);
    if (tileHeight == UINT32_MAX) tileHeight = 0;
  }
  if (tileWidth == 0) tileWidth = width;
  if (tileHeight == 0) tileHeight = height;
  TIFFClose(tiff);
  if (!required || width == 0 || height == 0 || !boundedCompression(compression)) {
    return std::nullopt;
  }
  const bool gray = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
  int depth = CV_8U;
  std::uint64_t sampleBytes = 1;
  if (bits > 8 && bits <= 16) {
    depth = CV_16U;
    sampleBytes = 2;
  } else if (bits == 32) {
    depth = format == SAMPLEFORMAT_IEEEFP ? CV_32F : CV_32S;
    sampleBytes = 4;
  } else if (bits == 64) {
    depth = CV_64F;
    sampleBytes = 8;
  } else if (bits > 8) {
    return std::nullopt;
  }
  ImageHeader h;
  h.format = ImageFormat::Tiff;
  h.width = width;
  h.height = height;
  h.depth = depth;
  h.channels = gray ? 1 : 4;
  h.workBytes = std::uint64_t(std::max<std::uint32_t>(tileWidth, 1)) *
                    std::max<std::uint32_t>(tileHeight, 1) * std::max<std::uint64_t>(samples, 4) *
                    sampleBytes +
                size + 65536;
  return h;
}

// libwebp's reading of the first 32 bytes, as OpenCV reads them. libwebp
// decodes a lossless picture through a buffer of four bytes a pixel; OpenCV
// decodes into one of the picture's own channels before it converts.
std::optional<ImageHeader> webpHeader(const std::uint8_t *data, std::size_t size) {
  WebPBitstreamFeatures features;
  if (size < 32 || WebPGetFeatures(data, 32, &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.width <= 0 || features.height <= 0) return std::nullopt;
  ImageHeader h;
  h.format = ImageFormat::WebP;
  h.width = static_cast<std::uint32_t>(features.width);
  h.height = static_cast<std::uint32_t>(features.height);
  h.depth = CV_8U;
  h.channels = features.has_alpha ? 4 : 3;
  h.workBytes = 8 * std::uint64_t(h.width) * h.height + 65536;
  return h;
}

std::uint64_t sampleBytes(int depth) {
  return CV_ELEM_SIZE1(depth);
}

// OpenCV turns a picture by the orientation its file records (EXIF in a
// JPEG, PNG or WebP, the orientation tag of a TIFF; BMP and PxM have none),
// into a copy of the picture, unless the read is unchanged or told not to.
bool mayTurn(ImageFormat format, int flags) {
  return format != ImageFormat::Bmp && format != ImageFormat::Pxm &&
         flags != cv::IMREAD_UNCHANGED && (flags & cv::IMREAD_IGNORE_ORIENTATION) == 0;
}

#if defined(_WIN32)
struct Descriptor {
  int fd;
  explicit Descriptor(const char *file) : fd(_open(file, _O_RDONLY | _O_BINARY)) {}
  ~Descriptor() {
    if (fd >= 0) _close(fd);
  }
};
bool regularFile(int fd, std::uint64_t &size) {
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}
long readSome(int fd, std::uint8_t *out, std::size_t n) {
  return _read(fd, out, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}
#else
struct Descriptor {
  int fd;
  // Not blocking: a FIFO put in the file's place must not hold the open.
  explicit Descriptor(const char *file)
      : fd(::open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};
bool regularFile(int fd, std::uint64_t &size) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}
long readSome(int fd, std::uint8_t *out, std::size_t n) {
  return ::read(fd, out, n);
}
#endif

}  // namespace

std::optional<Bytes> readFileBytes(const char *file) {
  if (file == nullptr || *file == '\0') return std::nullopt;
  const Descriptor d(file);
  std::uint64_t size = 0;
  if (d.fd < 0 || !regularFile(d.fd, size) || size > kMaxReadBytes) return std::nullopt;
  // The size may change while the file is read: read to its end, never past
  // the limit.
  Bytes bytes(static_cast<std::size_t>(size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > kMaxReadBytes) return std::nullopt;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxReadBytes + 1));
    }
    const long n = readSome(d.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::optional<ImageHeader> readHeader(const std::uint8_t *data, std::size_t size) {
  if (data == nullptr || size == 0) return std::nullopt;
  switch (chooseDecoder(data, size)) {
    case Decoder::Bmp:
      return bmpHeader(data, size);
    case Decoder::Jpeg:
      return jpegHeader(data, size);
    case Decoder::WebP:
      return webpHeader(data, size);
    case Decoder::Pxm:
      return pxmHeader(data, size);
    case Decoder::Tiff:
      return tiffHeader(data, size);
    case Decoder::Png:
      return pngHeader(data, size);
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> readCost(const ImageHeader &header, int flags, std::size_t size) {
  const std::uint64_t pixels = std::uint64_t(header.width) * header.height;
  // OpenCV's own limit on a side, which it enforces by throwing.
  constexpr std::uint32_t kMaxSide = 1u << 20;
  if (pixels == 0 || pixels > kMaxImagePixels || header.width > kMaxSide ||
      header.height > kMaxSide) {
    return std::nullopt;
  }
  int depth = header.depth, channels = header.channels;
  bool rotates = false;
  if (flags != cv::IMREAD_UNCHANGED) {
    // Only the type flags: a reduced or GDAL read would not be the picture
    // the header describes.
    constexpr int kTypeFlags = cv::IMREAD_COLOR | cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR |
                               cv::IMREAD_IGNORE_ORIENTATION;
    if ((flags & ~kTypeFlags) != 0) return std::nullopt;
    if ((flags & cv::IMREAD_ANYDEPTH) == 0) depth = CV_8U;
    const bool colour = (flags & cv::IMREAD_COLOR) != 0 ||
                        ((flags & cv::IMREAD_ANYCOLOR) != 0 && header.channels > 1);
    channels = colour ? 3 : 1;
    rotates = mayTurn(header.format, flags);
  }
  const std::uint64_t picture = pixels * std::uint64_t(channels) * sampleBytes(depth);
  return size + picture * (rotates ? 2 : 1) + header.workBytes;
}

bool decodeImage(const Bytes &bytes, int flags, cv::Mat &image) {
  const std::optional<ImageHeader> header = readHeader(bytes.data(), bytes.size());
  if (!header) return false;
  const std::optional<std::uint64_t> cost = readCost(*header, flags, bytes.size());
  if (!cost || *cost > kMaxReadBytes) return false;
  const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1,
                       const_cast<std::uint8_t *>(bytes.data()));
  cv::Mat decoded = cv::imdecode(buffer, flags);
  if (decoded.empty()) return false;
  const auto cols = static_cast<std::uint32_t>(decoded.cols);
  const auto rows = static_cast<std::uint32_t>(decoded.rows);
  const bool asHeader = cols == header->width && rows == header->height;
  const bool turned =
      mayTurn(header->format, flags) && cols == header->height && rows == header->width;
  if (!asHeader && !turned) return false;
  image = decoded;
  return true;
}

bool readImage(const char *file, int flags, cv::Mat &image) {
  const std::optional<Bytes> bytes = readFileBytes(file);
  return bytes && decodeImage(*bytes, flags, image);
}

}  // namespace zel::images
