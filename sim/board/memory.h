// The board memory: a byte array of the board's size whose pages exist only
// once written, so that a 2 GiB board costs what the test writes into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace sim {

class BoardMemory {
 public:
  static constexpr std::size_t kPageBytes = 64 * 1024;

  explicit BoardMemory(std::uint64_t sizeBytes) : m_size(sizeBytes) {}
  BoardMemory(const BoardMemory &) = delete;
  BoardMemory &operator=(const BoardMemory &) = delete;

  std::uint64_t size() const { return m_size; }

  // Bytes beyond the end of the memory are dropped; the number stored is
  // returned.
  std::size_t write(std::uint64_t address, const std::uint8_t *data, std::size_t length);
  // Bytes never written read as 0, bytes beyond the end as 0 as well; the
  // number that lay inside the memory is returned.
  std::size_t read(std::uint64_t address, std::uint8_t *out, std::size_t length) const;

  // Host memory held by written pages.
  std::size_t residentBytes() const;
  void clear();

 private:
  const std::uint64_t m_size;
  mutable std::mutex m_mutex;
  std::unordered_map<std::uint64_t, std::unique_ptr<std::uint8_t[]>> m_pages;
};

}  // namespace sim
