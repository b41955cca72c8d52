// A TIFF's first directory read by our own bounded walker (classic TIFF and
// BigTIFF, either byte order), and the copy of a file that libtiff and
// OpenCV decode: the file's bytes with a new first directory that holds
// only the tags that change the decoded pixels, each of them checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zel::images::formats::tiff {

// Most strips or tiles a decodable copy may have. OpenCV reads them one at
// a time, each through a set-up of libtiff's reader of its own.
constexpr std::uint32_t kMaxStrips = 1u << 16;
// A CIE L*a*b* picture's set-up builds libtiff's conversion tables (about
// 0.1 ms) for each strip or tile.
constexpr std::uint32_t kMaxLabStrips = 1024;

struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint64_t count = 0;
  // Where the value's bytes begin: in the entry itself when they fit there.
  std::uint64_t at = 0;
};

struct Directory {
  bool bigEndian = false;
  bool bigTiff = false;
  std::vector<Entry> entries;  // as the file lists them
};

// Bytes a value of TIFF type `type` takes; 0 for a type libtiff does not know.
std::size_t typeSize(std::uint16_t type);

// The first directory's entries, when the header and the whole directory
// lie within the data; its values are not read.
std::optional<Directory> readFirstDirectory(const std::uint8_t *data, std::size_t size);

// The bytes libtiff may decode for `data`: nullopt when a tag the decode
// needs is out of bounds, claims more values than it can have, or the
// picture has more than kMaxStrips strips or tiles (kMaxLabStrips for
// CIE L*a*b*).
std::optional<std::vector<std::uint8_t>> decodableCopy(const std::uint8_t *data, std::size_t size);

}  // namespace zel::images::formats::tiff
