// What a caller and its decoder child say to each other: one message each
// way on a sequenced-packet socket (descriptor 3 in the child), the image's
// descriptor passed with the request, the result in a shared region
// (descriptor 4 in the child) from its start.
#pragma once

#include <cstddef>
#include <cstdint>

namespace decoder_protocol {

constexpr int kSocketFd = 3;
constexpr int kRegionFd = 4;

constexpr std::uint32_t kRequestMagic = 0x5A454C51;  // "ZELQ"
constexpr std::uint32_t kReplyMagic = 0x5A454C52;    // "ZELR"

// The largest message either way (a request's or reply's own bytes, not the
// result).
constexpr std::size_t kMaxMessage = 64 * 1024;

struct RequestHead {
  std::uint32_t magic = kRequestMagic;
  // CPU time the child may spend on this request.
  std::uint32_t cpuMs = 0;
};

struct ReplyHead {
  std::uint32_t magic = kReplyMagic;
  std::uint32_t ok = 0;
  // Bytes of the result at the start of the shared region.
  std::uint64_t resultBytes = 0;
};

}  // namespace decoder_protocol
