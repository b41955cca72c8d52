// The header readers of the families the gate admits, one file a family.
// Each reads a header from the bytes the decoder will get, the way OpenCV 4.6
// (Debian 12's) or the codec library it decodes with reads it, and says what
// the decode will allocate beyond the picture. A newer OpenCV may choose,
// read or allocate differently: the image gate test pins the version these
// files mirror (kMirroredOpenCv), so that a change of OpenCV is reviewed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "image_file.h"
#include "png_chunks.h"

namespace zel::images::formats {

// The OpenCV version whose decoders these files mirror.
constexpr int kMirroredOpenCvMajor = 4;
constexpr int kMirroredOpenCvMinor = 6;

// The decoders OpenCV may choose, in the order it registered them.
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

// The decoder OpenCV chooses for `data`.
Decoder chooseDecoder(const std::uint8_t *data, std::size_t size);

// Each header as its decoder reads it; nullopt for one it would refuse.
std::optional<ImageHeader> bmpHeader(const std::uint8_t *data, std::size_t size);
std::optional<ImageHeader> pxmHeader(const std::uint8_t *data, std::size_t size);
std::optional<ImageHeader> jpegHeader(const std::uint8_t *data, std::size_t size);
std::optional<ImageHeader> pngHeader(const std::uint8_t *data, std::size_t size);
std::optional<ImageHeader> tiffHeader(const std::uint8_t *data, std::size_t size);
std::optional<ImageHeader> webpHeader(const std::uint8_t *data, std::size_t size);

// The bytes OpenCV decodes for a TIFF: the file with a first directory of
// only the checked tags that change the pixels (see tiff_directory.h).
std::optional<Bytes> tiffDecodableCopy(const std::uint8_t *data, std::size_t size);
// What a PNG's decode is given: a copy of its chunks without text, large
// profiles or unknown chunks (png_chunks), empty when the file holds no
// others; nullopt for a chunk list libpng refuses.
std::optional<Bytes> pngChunks(const std::uint8_t *data, std::size_t size);
// Whether the image data of such a copy inflates to about its rows, no more.
// It inflates: call it once the picture has passed the budget.
bool pngImageDataBounded(const std::uint8_t *data, std::size_t size);
// Bytes of such a copy with its image data stored (png_chunks::storedCopy),
// 0 where the data is too short to need it; and that copy.
std::uint64_t pngStoredCopyBytes(const std::uint8_t *data, std::size_t size);
std::optional<png_chunks::StoredCopy> pngStoredCopy(const std::uint8_t *data, std::size_t size);

}  // namespace zel::images::formats
