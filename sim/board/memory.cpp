/*
 * Backs the board memory with a map of 64 KiB pages under one mutex. forEachPiece clips a range to
 * the memory size and splits it at page boundaries. Write allocates zeroed pages on demand; read
 * copies only the pages that exist, so missing ones read as zero.
 */
#include "board/memory.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// Calls piece(page, offset in page, done, n) for each page-sized piece of the
// part of [address, address + length) that lies inside a memory of `size`
// bytes; returns that part's length.
template <typename Piece>
std::size_t forEachPiece(std::uint64_t size, std::uint64_t address, std::size_t length,
                         Piece piece) {
  // A start at or past the end moves nothing and reports 0 bytes.
  if (address >= size) return 0;
  const std::size_t inside =
      static_cast<std::size_t>(std::min<std::uint64_t>(length, size - address));
  for (std::size_t done = 0; done < inside;) {
    const std::uint64_t at = address + done;
    const std::size_t offset = static_cast<std::size_t>(at % BoardMemory::kPageBytes);
    // For example, address 0xFFF0 with length 0x20 gives two pieces: page 0 at offset 0xFFF0 for
    // 0x10 bytes, then page 1 at offset 0 for 0x10 bytes.
    const std::size_t n = std::min(inside - done, BoardMemory::kPageBytes - offset);
    piece(at / BoardMemory::kPageBytes, offset, done, n);
    done += n;
  }
  return inside;
}

}  // namespace

std::size_t BoardMemory::write(std::uint64_t address, const std::uint8_t *data,
                               std::size_t length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return forEachPiece(m_size, address, length,
                      [&](std::uint64_t page, std::size_t offset, std::size_t done, std::size_t n) {
                        auto &slot = m_pages[page];
                        if (!slot) slot = std::make_unique<std::uint8_t[]>(kPageBytes);  // zeroed
                        std::memcpy(slot.get() + offset, data + done, n);
                      });
}

std::size_t BoardMemory::read(std::uint64_t address, std::uint8_t *out, std::size_t length) const {
  // Zeroing the whole output first covers bytes past the end and pages never written.
  std::memset(out, 0, length);
  std::lock_guard<std::mutex> lock(m_mutex);
  return forEachPiece(m_size, address, length,
                      [&](std::uint64_t page, std::size_t offset, std::size_t done, std::size_t n) {
                        const auto it = m_pages.find(page);
                        if (it != m_pages.end())
                          std::memcpy(out + done, it->second.get() + offset, n);
                      });
}

std::size_t BoardMemory::residentBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Whole pages are counted, so writing a single byte costs 64 KiB.
  return m_pages.size() * kPageBytes;
}

void BoardMemory::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pages.clear();
}

}  // namespace sim
