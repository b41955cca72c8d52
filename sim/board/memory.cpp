#include "board/memory.h"

#include <algorithm>
#include <cstring>

namespace sim {

std::size_t BoardMemory::write(std::uint64_t address, const std::uint8_t *data,
                               std::size_t length) {
  if (address >= m_size) return 0;
  const std::size_t inside =
      static_cast<std::size_t>(std::min<std::uint64_t>(length, m_size - address));
  std::lock_guard<std::mutex> lock(m_mutex);
  for (std::size_t done = 0; done < inside;) {
    const std::uint64_t at = address + done;
    const std::uint64_t page = at / kPageBytes;
    const std::size_t offset = static_cast<std::size_t>(at % kPageBytes);
    const std::size_t n = std::min(inside - done, kPageBytes - offset);
    auto &slot = m_pages[page];
    if (!slot) slot = std::make_unique<std::uint8_t[]>(kPageBytes);  // zeroed
    std::memcpy(slot.get() + offset, data + done, n);
    done += n;
  }
  return inside;
}

std::size_t BoardMemory::read(std::uint64_t address, std::uint8_t *out, std::size_t length) const {
  std::memset(out, 0, length);
  if (address >= m_size) return 0;
  const std::size_t inside =
      static_cast<std::size_t>(std::min<std::uint64_t>(length, m_size - address));
  std::lock_guard<std::mutex> lock(m_mutex);
  for (std::size_t done = 0; done < inside;) {
    const std::uint64_t at = address + done;
    const std::size_t offset = static_cast<std::size_t>(at % kPageBytes);
    const std::size_t n = std::min(inside - done, kPageBytes - offset);
    const auto it = m_pages.find(at / kPageBytes);
    if (it != m_pages.end()) std::memcpy(out + done, it->second.get() + offset, n);
    done += n;
  }
  return inside;
}

std::size_t BoardMemory::residentBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pages.size() * kPageBytes;
}

void BoardMemory::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pages.clear();
}

}  // namespace sim
