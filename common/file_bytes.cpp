/*
 * Reads a whole regular file into one buffer, through a per-platform descriptor wrapper, an fstat
 * check and a read loop. storage() hands out the thread's spare buffer when it is large enough.
 * release() keeps a dropped buffer as that spare when it is at most kKeptBytes and larger than the
 * spare held, so a thread rereading files of similar size reuses one allocation. The move
 * operations clear the source, so that only one object releases a buffer.
 */
#include "file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace file_bytes {

namespace {

#if defined(_WIN32)
struct Descriptor {
  int fd;
  explicit Descriptor(const char *file) : fd(_open(file, _O_RDONLY | _O_BINARY)) {}
  ~Descriptor() {
    if (fd >= 0) _close(fd);
  }
};
bool regularFile(int fd, std::uint64_t &size) {
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}
long readSome(int fd, std::uint8_t *out, std::size_t n) {
  // _read takes an unsigned count, so each call asks for at most 1 GiB and the loop reads the
  // rest.
  return _read(fd, out, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}
#else
struct Descriptor {
  int fd;
  // Not blocking: a FIFO put in the file's place must not hold the open.
  explicit Descriptor(const char *file)
      : fd(::open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};
bool regularFile(int fd, std::uint64_t &size) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}
long readSome(int fd, std::uint8_t *out, std::size_t n) {
  return ::read(fd, out, n);
}
#endif

// The storage of this thread's last read, kept for its next one.
struct Spare {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t capacity = 0;
};
thread_local Spare t_spare;

// Storage of at least `n` bytes, not zero-filled.
std::unique_ptr<std::uint8_t[]> storage(std::size_t n, std::size_t &capacity) {
  // The spare's own capacity is recorded, not n: a 10 MB spare serving a 1 KB file keeps 10 MB of
  // capacity.
  if (t_spare.data && t_spare.capacity >= n) {
    // Emptying the spare means two live FileBytes never share one buffer.
    capacity = std::exchange(t_spare.capacity, 0);
    return std::move(t_spare.data);
  }
  capacity = n;
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[n]);
}

}  // namespace

FileBytes::FileBytes(FileBytes &&other) noexcept
    : m_data(std::move(other.m_data)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {}

FileBytes &FileBytes::operator=(FileBytes &&other) noexcept {
  if (this != &other) {
    release();
    m_data = std::move(other.m_data);
    m_size = std::exchange(other.m_size, 0);
    m_capacity = std::exchange(other.m_capacity, 0);
  }
  return *this;
}

FileBytes::~FileBytes() {
  release();
}

void FileBytes::release() {
  // Only the larger buffer is kept: with a 4 MB spare, a released 8 MB buffer replaces it and the
  // 4 MB one is freed, while a released 2 MB buffer is freed itself.
  if (m_data && m_capacity <= kKeptBytes && m_capacity > t_spare.capacity) {
    t_spare.data = std::move(m_data);
    t_spare.capacity = m_capacity;
  }
  m_data.reset();
  m_size = m_capacity = 0;
}

std::optional<FileBytes> read(const char *path, std::uint64_t cap) {
  if (path == nullptr || *path == '\0') return std::nullopt;
  const Descriptor d(path);
  std::uint64_t size = 0;
  if (d.fd < 0 || !regularFile(d.fd, size) || size > cap) return std::nullopt;
  // One byte more than the file's size shows whether it grew meanwhile; it
  // is read to its end, never past the cap.
  FileBytes bytes;
  // Example: a 100-byte file gets at least 101 bytes of room; reading it then ends on a read
  // returning 0, while a file that grew fills the 101st byte.
  bytes.m_data = storage(static_cast<std::size_t>(size) + 1, bytes.m_capacity);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.m_capacity) {
      if (got > cap) return std::nullopt;
      // Doubles, capped at cap + 1: with cap 1000 and 601 bytes full, the buffer grows to 1001.
      const std::size_t grown =
          static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(got) * 2, cap + 1));
      std::unique_ptr<std::uint8_t[]> more(new std::uint8_t[grown]);
      std::memcpy(more.get(), bytes.m_data.get(), got);
      bytes.m_data = std::move(more);
      bytes.m_capacity = grown;
    }
    const long n = readSome(d.fd, bytes.m_data.get() + got, bytes.m_capacity - got);
    // Any read error drops the whole read.
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.m_size = got;
  return bytes;
}

}  // namespace file_bytes
