// Opening a user's file for a decoder: once, without blocking (a FIFO put in
// the file's place must not hold the caller), checked on the opened
// descriptor to be a regular file no larger than the cap, which is read from
// its size before anything is read.
#pragma once

#include <cstdint>

namespace user_file {

// An open descriptor, closed with the object.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : m_fd(fd) {}
  Descriptor(Descriptor &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Descriptor &operator=(Descriptor &&other) noexcept;
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor();

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// `path` opened for reading when it is a regular file of at most `cap`
// bytes; an empty Descriptor otherwise.
Descriptor open(const char *path, std::uint64_t cap);

}  // namespace user_file
