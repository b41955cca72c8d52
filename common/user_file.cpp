/*
 * Owns a descriptor, closing it on move-assignment and destruction, and opens a user's file once
 * without blocking, then checks the open descriptor (not the path) for a regular file within the
 * cap.
 */
#include "user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace user_file {

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (m_fd >= 0) ::close(m_fd);
}

Descriptor open(const char *path, std::uint64_t cap) {
  if (path == nullptr || *path == '\0') return {};
  Descriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  // Returning empty closes `file` through its destructor; a negative size or one above `cap` is
  // refused before any read.
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > cap) {
    return {};
  }
  return file;
}

}  // namespace user_file
