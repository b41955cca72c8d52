// Reading OpenCV's own header layouts (BMP, PxM) from memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zel::images::formats {

// isspace() in the C locale, as OpenCV's checks and its PxM parser use it.
inline bool isSpace(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool isDigit(int c) {
  return c >= '0' && c <= '9';
}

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

}  // namespace zel::images::formats
