/*
 * Runs the decoder child's side of the link. A detached thread ends the process as soon as the
 * caller's end of the socket closes. The main thread takes one request at a time, with its
 * optional descriptor. For each it arms a process CPU timer whose expiry sends SIGKILL, calls the
 * handler, disarms the timer, closes the descriptor and sends a short reply. Results go into the
 * shared region through Result, which keeps one mapping across requests and remaps only when the
 * region's size changes. A malformed request or a failed setup ends serve with 1; a closed socket
 * or a failed reply ends it with 0.
 */
#include "decoder_service.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "decoder_protocol.h"

namespace decoder_service {

namespace proto = decoder_protocol;

namespace {

// Ends the process as soon as the caller's end of the socket closes, also
// while a decode runs on the main thread.
void *watchCaller(void *) {
  for (;;) {
    // Only hang-up is asked for, so a request waiting to be read does not wake this loop; POLLHUP
    // and POLLERR are reported even when not asked for.
    struct pollfd p = {proto::kSocketFd, POLLRDHUP, 0};
    const int ready = ::poll(&p, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    // _exit ends the process at once without exit handlers, so a decode running on the main thread
    // stops where it is.
    if (ready < 0 || (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0) _exit(0);
  }
}

bool startWatcher() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  // A small stack: it counts against the data limit.
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  // Detached: nothing joins it, and it lasts until the process ends.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, watchCaller, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

bool sendReply(bool ok, std::size_t resultBytes, const std::vector<std::uint8_t> &reply) {
  proto::ReplyHead head;
  head.ok = ok ? 1 : 0;
  // A refusal reports no result bytes and no message body, whatever the handler left behind.
  head.resultBytes = ok ? resultBytes : 0;
  std::vector<std::uint8_t> message(sizeof head + (ok ? reply.size() : 0));
  std::memcpy(message.data(), &head, sizeof head);
  if (ok && !reply.empty()) std::memcpy(message.data() + sizeof head, reply.data(), reply.size());
  ssize_t sent;
  // MSG_NOSIGNAL turns a caller gone mid-send into an error rather than SIGPIPE; a failed or short
  // send returns false, and serve then ends with 0.
  while ((sent = ::send(proto::kSocketFd, message.data(), message.size(), MSG_NOSIGNAL)) < 0 &&
         errno == EINTR) {
  }
  return sent == static_cast<ssize_t>(message.size());
}

}  // namespace

// The region's current size comes from fstat; growing it with ftruncate can fail past
// RLIMIT_FSIZE, which yields null since SIGXFSZ is ignored. Example: an empty region and
// reserve(1000) grows and maps 1000 bytes; a later reserve(500) keeps that mapping and records 500
// used.
std::uint8_t *Result::reserve(std::size_t bytes) {
  struct stat st {};
  if (::fstat(proto::kRegionFd, &st) != 0) return nullptr;
  auto size = static_cast<std::size_t>(st.st_size);
  // The caller may have given the region back (truncated it) between reads.
  if (size < bytes) {
    if (::ftruncate(proto::kRegionFd, static_cast<off_t>(bytes)) != 0) return nullptr;
    size = bytes;
  }
  // A size differing from the mapping's, for instance after the caller truncated the region,
  // forces a fresh mapping.
  if (m_map == nullptr || m_mapSize != size) {
    if (m_map != nullptr) ::munmap(m_map, m_mapSize);
    m_map = size == 0
                ? nullptr
                : ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, proto::kRegionFd, 0);
    if (m_map == MAP_FAILED) m_map = nullptr;
    m_mapSize = m_map != nullptr ? size : 0;
  }
  // reserve(0) on an empty region returns null yet still succeeds, with nothing used.
  if (bytes > 0 && m_map == nullptr) return nullptr;
  m_used = bytes;
  return static_cast<std::uint8_t *>(m_map);
}

int serve(const Handler &handler) {
  // A failed write to the region (past its size limit) is an error return,
  // not a signal.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  if (!startWatcher()) return 1;
  timer_t timer;
  struct sigevent event = {};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGKILL;
  // The kernel cannot let a process catch SIGKILL, so a decode never runs past its CPU budget.
  if (::timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &timer) != 0) return 1;

  Result result;
  std::vector<std::uint8_t> buffer(sizeof(proto::RequestHead) + proto::kMaxMessage);
  for (;;) {
    struct iovec iov = {buffer.data(), buffer.size()};
    char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC keeps the received descriptor out of any program the handler might exec.
    const ssize_t got = ::recvmsg(proto::kSocketFd, &msg, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;  // the caller is gone
    int fd = -1;
    // fd stays -1 when the request carries no descriptor.
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
          c->cmsg_len >= CMSG_LEN(sizeof(int))) {
        std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
      }
    }
    proto::RequestHead head;
    // A request larger than the buffer sets MSG_TRUNC; that, or too few bytes for the head, ends
    // the process instead of acting on part of a message.
    if (static_cast<std::size_t>(got) < sizeof head || (msg.msg_flags & MSG_TRUNC) != 0) return 1;
    std::memcpy(&head, buffer.data(), sizeof head);
    if (head.magic != proto::kRequestMagic) return 1;
    const std::vector<std::uint8_t> request(buffer.begin() + sizeof head, buffer.begin() + got);

    // The CPU this request may take, counted from now over all threads.
    struct itimerspec budget = {};
    // Example: cpuMs 1500 gives 1 s and 500000000 ns.
    budget.it_value.tv_sec = head.cpuMs / 1000;
    budget.it_value.tv_nsec = static_cast<long>(head.cpuMs % 1000) * 1000000L;
    // An all-zero it_value would disarm the timer, so a budget of 0 becomes 1 ns, which fires at
    // once.
    if (head.cpuMs == 0) budget.it_value.tv_nsec = 1;
    ::timer_settime(timer, 0, &budget, nullptr);
    std::vector<std::uint8_t> reply;
    // Reset so that a handler reserving nothing reports zero result bytes.
    result.m_used = 0;
    const bool ok = handler.handle(request, fd, result, reply);
    const struct itimerspec off = {};
    ::timer_settime(timer, 0, &off, nullptr);
    if (fd >= 0) ::close(fd);
    // A reply message longer than kMaxMessage turns into a refusal.
    if (!sendReply(ok && reply.size() <= proto::kMaxMessage, result.size(), reply)) return 0;
  }
}

}  // namespace decoder_service
