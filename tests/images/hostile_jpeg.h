// JPEG files for the image readers' tests and benchmark: ordinary ones of every
// coding libjpeg writes, and files whose scans cost the decoder far more
// than their bytes suggest, made on the spot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostile {

using Bytes = std::vector<std::uint8_t>;

enum class JpegCoding {
  Baseline,
  Progressive,            // libjpeg's simple progression
  Arithmetic,             // sequential
  ArithmeticProgressive,  // the simple progression, arithmetic coded
  NonInterleaved,         // sequential, one scan a component
};

// A width x height JPEG written by libjpeg at quality 90 from a pattern in
// which every row and column differ; `components` 1 (gray) or 3 (YCbCr
// 4:2:0); a restart marker every `restartInterval` MCUs (0: none).
Bytes jpegEncoded(int width, int height, int components, JpegCoding coding,
                  int restartInterval = 0);

// A progressive gray JPEG claiming width x height (its data is of 8 x 8
// pixels: the decoder goes on without data), with the simple progression,
// arithmetic coded; `components` 1 or 3.
Bytes jpegArithmeticClaim(int width, int height, int components);

// A progressive gray JPEG claiming width x height with `scans` scans: a DC
// scan, a first AC scan (1..63, Al 1), then refinement scans of 1..63, each
// walking 63 coefficients a block. Arithmetic: the refinements are scan
// headers alone (decoding goes on from no bytes). Huffman: built by hand,
// each scan carries the end-of-band runs that walk every block (a few
// dozen bytes), the way a refinement of a flat picture is coded.
Bytes jpegRefinementScans(int width, int height, int scans, bool arithmetic);

// A progressive gray JPEG of width x height with a restart marker after
// every block (DRI 1) and no other data, `acScans` AC scans of 1..63 after
// the DC scan: each restart starts a fresh decode, and its Huffman table
// turns the missing bits into 63 coefficients a block.
Bytes jpegRestartEveryBlock(int width, int height, int acScans);

// `jpeg` with an APP15 segment after its SOI holding `pairs` bytes FF DA
// (what a start of scan looks like), up to 32000 a segment, as many
// segments as needed.
Bytes jpegWithScanBytesInApp(const Bytes &jpeg, std::size_t pairs);

}  // namespace hostile
