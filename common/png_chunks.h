// The chunks of a PNG that its decoders (libpng under OpenCV and under Qt)
// are given. libpng inflates every text chunk (up to 8 MB each, however
// many), every ICC profile, and all of the image data, also what follows the
// last row; a few hundred kilobytes cost seconds before and after the
// pixels. Both image gates decode a copy that holds only the chunks that
// make the picture; image data long enough to hide more than a little past
// the rows is inflated once here, to the rows' end, and the decoder gets
// those rows stored uncompressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace png_chunks {

// Inflated image data a PNG may hold beyond its rows: libpng inflates all
// of it (and only warns; encoders write none), at about 400 MB/s here.
constexpr std::uint64_t kMaxExtraImageData = 64u << 20;

// Largest EXIF kept (the orientation OpenCV turns by): a JPEG's holds at
// most 64 KiB too.
constexpr std::size_t kMaxExifBytes = 64u << 10;

// Largest ICC profile chunk kept (the first only); libpng inflates it, up to
// 8 MB, once.
constexpr std::size_t kMaxIccBytes = 64u << 10;

// Whether `data` starts with the PNG signature.
bool isPng(const std::uint8_t *data, std::size_t size);

// A copy of the PNG `data` with, in their order, IHDR, PLTE, the first run
// of IDAT and IEND, and the small ancillary chunks its decoders read (tRNS,
// gAMA, cHRM, sRGB, pHYs, oFFs, the first ICC profile and EXIF if small);
// nothing after IEND. Empty when that is all of `data` (an ordinary PNG):
// `data` itself is then what the decoders get.
// nullopt for a chunk list libpng refuses (truncated, no IHDR first, no
// IDAT or IEND, a chunk type that is not four letters, an unknown critical
// chunk), or rows of more than `maxImageData` bytes (filter bytes included).
std::optional<std::vector<std::uint8_t>> decodableChunks(const std::uint8_t *data, std::size_t size,
                                                         std::uint64_t maxImageData);

// Whether the image data of `png`, a PNG that decodableChunks leaves as it
// is (its copy, or `data` when that came back empty), ends within
// its rows plus kMaxExtraImageData when inflated (or fails earlier, which
// libpng then reports). Image data too short to inflate that far passes as
// it is; longer data is inflated here: call it once the picture has passed
// the budget. The way for a PNG whose storedCopy the budget has no room for.
bool imageDataBounded(const std::uint8_t *png, std::size_t size);

// Bytes of storedCopy's copy of `png` (as for imageDataBounded) when its
// image data is long enough to inflate past its rows plus
// kMaxExtraImageData; 0 when it is not, and `png` is then decoded as it is.
std::uint64_t storedCopyBytes(const std::uint8_t *png, std::size_t size);

// A stored copy (below). Its storage goes back to the calling thread when
// the copy is dropped, for the thread's next one (up to
// file_bytes::kKeptBytes): a mask read again and again then costs no page
// faults for it (glibc maps large blocks afresh, and trims freed ones).
struct StoredCopy {
  std::vector<std::uint8_t> bytes;
  StoredCopy() = default;
  StoredCopy(StoredCopy &&) = default;
  StoredCopy &operator=(StoredCopy &&) = default;
  StoredCopy(const StoredCopy &) = delete;
  StoredCopy &operator=(const StoredCopy &) = delete;
  ~StoredCopy();
};

// The inflate window the decoder asks libpng for: the one the stream's
// header claims (libpng's default, OpenCV), or the largest (Qt).
enum class Window { FromHeader, Maximum };

// A copy of `png` (as for imageDataBounded) whose image data is its rows
// alone, inflated here once and stored uncompressed (stored deflate blocks
// in IDAT chunks of their own, the other chunks unchanged and in their
// order): libpng then only copies them, and nothing that followed the rows
// in the stream reaches it. The work is bounded by the rows. nullopt where
// libpng fails on the rows: damage, or a stream or IDAT run that ends before
// them, or an IDAT with a wrong CRC. What follows the rows is not looked at:
// libpng only warns on damage there (it fails on a stream that stops short
// of its end after the rows; the copy of one loads). Call it once the
// picture, with
// storedCopyBytes, has passed the budget.
std::optional<StoredCopy> storedCopy(const std::uint8_t *png, std::size_t size, Window window);

}  // namespace png_chunks
