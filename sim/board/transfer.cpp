/*
 * Connects the host side and the board side through one mutex and condition variable. Whichever of
 * complete and abort first acts on a pending transfer ends it, and later calls leave it as it is.
 * Waiters are notified after the lock is released.
 */
#include "board/transfer.h"

#include <chrono>

namespace sim {

bool Transfer::waitFor(std::uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto ended = [this] { return m_status != TransferStatus::Pending; };
  if (timeoutMs == 0xFFFFFFFFu) {
    m_ended.wait(lock, ended);
    return true;
  }
  return m_ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended);
}

void Transfer::abort() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted for every call, including calls on an ended transfer and aborts that are ignored.
    ++m_abortsSeen;
    if (m_status != TransferStatus::Pending) return;
    if (m_ignoredAborts > 0) {
      --m_ignoredAborts;
      return;
    }
    m_status = TransferStatus::Cancelled;
  }
  m_ended.notify_all();
}

TransferStatus Transfer::status() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_status;
}

std::size_t Transfer::actualLength() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_actual;
}

std::uint32_t Transfer::abortsSeen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_abortsSeen;
}

bool Transfer::complete(TransferStatus status,
                        const std::function<std::size_t(std::uint8_t *, std::size_t)> &fill) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_status != TransferStatus::Pending) return false;
    // `fill` runs under the lock, so an abort cannot end the transfer while bytes are being
    // copied; the reported length is capped at the buffer's length.
    std::size_t moved = fill ? fill(m_buffer, m_length) : 0;
    m_actual = moved < m_length ? moved : m_length;
    m_status = status;
  }
  m_ended.notify_all();
  return true;
}

}  // namespace sim
