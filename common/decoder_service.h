// The child's side of decoder_process: serves one request at a time on the
// socket its caller gave it, each under a CPU timer that kills the process
// when the request takes longer than the caller allowed, and ends when the
// caller goes (also in the middle of a decode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace decoder_service {

struct Handler;
int serve(const Handler &handler);

// Where a request's result goes: the shared region, grown as needed (up to
// the caller's limit on it).
class Result {
 public:
  // `bytes` of writable room at the region's start; null when the region
  // cannot grow so far.
  std::uint8_t *reserve(std::size_t bytes);
  std::size_t size() const { return m_used; }

 private:
  friend int serve(const Handler &);
  void *m_map = nullptr;
  std::size_t m_mapSize = 0;
  std::size_t m_used = 0;
};

struct Handler {
  // Turns one request (its own bytes, the image's descriptor or -1) into a
  // reply message; false refuses the request. The descriptor is closed
  // after the call.
  std::function<bool(const std::vector<std::uint8_t> &request, int fd, Result &result,
                     std::vector<std::uint8_t> &reply)>
      handle;
};

// Serves until the caller closes its end; the process's exit code.
int serve(const Handler &handler);

}  // namespace decoder_service
