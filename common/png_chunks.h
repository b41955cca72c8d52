// The chunks of a PNG that its decoders (libpng under OpenCV and under Qt)
// are given. libpng inflates every text chunk (up to 8 MB each, however
// many), every ICC profile, and all of the image data, also what follows the
// last row; a few hundred kilobytes cost seconds before and after the
// pixels. Both image gates decode a copy that holds only the chunks that
// make the picture, with its image data bounded by the picture's size.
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
// the budget.
bool imageDataBounded(const std::uint8_t *png, std::size_t size);

}  // namespace png_chunks
