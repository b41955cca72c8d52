// The bound on multi-scan JPEGs that both image gates (the library's and the
// program's) hold: every scan walks the blocks of the whole picture, also
// when it carries no data, so a file of many tiny scans costs seconds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jpeg_scans {

// Block visits (scans x blocks) a multi-scan JPEG may cost. Real progressive
// files have about ten scans.
constexpr std::uint64_t kMaxScanBlocks = 32ull << 20;

// An upper bound on the scans of a JPEG: every start of scan is FF DA
// (inside other segments the pair only makes the count larger).
std::uint64_t countScans(const std::uint8_t *data, std::size_t size);

}  // namespace jpeg_scans
