// One transfer in flight between the host and a simulated board.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace sim {

enum class TransferStatus { Pending, Completed, Failed, Stalled, NoDevice, Cancelled };

class Transfer {
 public:
  // `endpoint` is the endpoint address, 0 for the control endpoint.
  Transfer(int endpoint, std::uint8_t *buffer, std::size_t length, std::uint32_t ignoredAborts = 0)
      : m_endpoint(endpoint), m_buffer(buffer), m_length(length), m_ignoredAborts(ignoredAborts) {}
  Transfer(const Transfer &) = delete;
  Transfer &operator=(const Transfer &) = delete;

  int endpoint() const { return m_endpoint; }
  std::size_t length() const { return m_length; }

  // Host side. Waits until the transfer has ended or `timeoutMs` have passed
  // (0xFFFFFFFF: no limit); true when it has ended.
  bool waitFor(std::uint32_t timeoutMs) const;
  // Cancels a pending transfer; a transfer set up to ignore aborts stays
  // pending for that many requests.
  void abort();
  TransferStatus status() const;
  std::size_t actualLength() const;
  std::uint32_t abortsSeen() const;

  // Board side. Ends a pending transfer: `fill` (may be empty) writes into
  // the host's buffer while the transfer is still guaranteed to be pending and
  // returns the number of bytes moved. Does nothing once the transfer ended.
  bool complete(
      TransferStatus status,
      const std::function<std::size_t(std::uint8_t *buffer, std::size_t length)> &fill = nullptr);

 private:
  const int m_endpoint;
  std::uint8_t *const m_buffer;
  const std::size_t m_length;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_ended;
  TransferStatus m_status = TransferStatus::Pending;
  std::size_t m_actual = 0;
  std::uint32_t m_ignoredAborts;
  std::uint32_t m_abortsSeen = 0;
};

}  // namespace sim
