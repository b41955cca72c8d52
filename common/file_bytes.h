// Reading a user's file whole, once, for both image gates (the library's and
// the program's). The file is opened once, without blocking (a FIFO put in
// its place must not hold the caller), checked on the opened descriptor to be
// a regular file, refused from its size before anything is read when it is
// larger than the cap, and read to its end but never past the cap (it may
// grow while it is read).
//
// The bytes land in storage that is not zero-filled first, and the calling
// thread keeps the storage of its last read (up to kKeptBytes) for the next:
// a mask read again and again then costs no page faults for its buffer
// (glibc maps large blocks afresh, and trims freed ones, on every call).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace file_bytes {

// Storage larger than this is given back when its bytes are dropped.
constexpr std::size_t kKeptBytes = std::size_t(32) << 20;

class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes &&other) noexcept;
  FileBytes &operator=(FileBytes &&other) noexcept;
  FileBytes(const FileBytes &) = delete;
  FileBytes &operator=(const FileBytes &) = delete;
  ~FileBytes();

  const std::uint8_t *data() const { return m_data.get(); }
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }

 private:
  friend std::optional<FileBytes> read(const char *path, std::uint64_t cap);
  void release();
  std::unique_ptr<std::uint8_t[]> m_data;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
};

// The whole of the regular file `path` when it has at most `cap` bytes;
// nullopt when it cannot be opened or read, is no regular file, or is larger.
std::optional<FileBytes> read(const char *path, std::uint64_t cap);

}  // namespace file_bytes
