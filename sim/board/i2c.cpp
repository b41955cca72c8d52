/*
 * Implements the register chip and the I2C master that the FPGA register hooks drive. The host
 * first latches a data word, then execute decodes a control word, finds the chip from the
 * address's upper seven bits, moves at most four bytes, and logs the transaction; status reports
 * the ready and done bits. The master's mutex is released while the chip runs, so a chip's own
 * lock is never taken under it.
 */
#include "board/i2c.h"

#include <algorithm>

namespace sim {
namespace {

constexpr std::uint32_t kStatusReady = 1u << 0;
constexpr std::uint32_t kStatusDone = 1u << 1;
constexpr std::size_t kMaxWordBytes = 4;

}  // namespace

bool I2cRegisterChip::write(std::uint8_t reg, const std::uint8_t *data, std::size_t count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A zero-length write only records `reg` as the command byte and leaves every register
  // unchanged.
  if (count == 0) {
    m_command = reg;
    return true;
  }
  // The uint8_t cast wraps the register index at 256: three bytes written at 0xFE land in 0xFE,
  // 0xFF and 0x00.
  for (std::size_t i = 0; i < count; ++i) m_regs[static_cast<std::uint8_t>(reg + i)] = data[i];
  return true;
}

bool I2cRegisterChip::read(std::uint8_t reg, std::uint8_t *data, std::size_t count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (std::size_t i = 0; i < count; ++i) data[i] = m_regs[static_cast<std::uint8_t>(reg + i)];
  return true;
}

void I2cRegisterChip::set(std::uint8_t reg, std::uint8_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_regs[reg] = value;
}

std::uint8_t I2cRegisterChip::get(std::uint8_t reg) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_regs[reg];
}

std::uint8_t I2cRegisterChip::lastCommand() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_command;
}

void I2cMaster::attach(std::uint8_t address7, std::shared_ptr<I2cChip> chip) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_chips[address7 & 0x7F] = std::move(chip);
}

void I2cMaster::detach(std::uint8_t address7) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_chips.erase(address7 & 0x7F);
}

void I2cMaster::holdBus(bool held) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_held = held;
}

std::vector<I2cTransaction> I2cMaster::transactions() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_log;
}

void I2cMaster::latchWriteData(std::uint32_t word) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_writeData = word;
  // Latching a data word also sets the done bit, ahead of any transfer.
  m_done = true;
}

std::uint32_t I2cMaster::execute(std::uint32_t controlWord, std::uint32_t readData) {
  // Only a low byte of exactly 1 is a read; any other value is a write.
  const bool isRead = (controlWord & 0xFFu) == 1;
  const auto count = static_cast<std::uint8_t>((controlWord >> 8) & 0xFFu);
  const auto reg = static_cast<std::uint8_t>((controlWord >> 16) & 0xFFu);
  const auto address = static_cast<std::uint8_t>(controlWord >> 24);

  std::shared_ptr<I2cChip> chip;
  std::uint32_t writeData = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Dropping the read/write bit lets both 8-bit addresses, for example 0xA4 and 0xA5, reach the
    // chip attached at 0x52.
    const auto it = m_chips.find(address >> 1);
    if (it != m_chips.end()) chip = it->second;
    writeData = m_writeData;
  }
  // The data word carries at most four bytes; larger counts move those four.
  const std::size_t n = std::min<std::size_t>(count, kMaxWordBytes);
  // With no chip at the address, the transfer stays unacknowledged and the word is logged
  // unchanged.
  bool ack = false;
  std::uint32_t word = isRead ? readData : writeData;
  if (chip) {
    std::uint8_t bytes[kMaxWordBytes] = {};
    if (isRead) {
      ack = chip->read(reg, bytes, n);
      // Bytes shift in first to last, so the last byte read is the lowest.
      if (ack) {
        word = 0;
        // For example, bytes 0x12 then 0x34 give the word 0x1234.
        for (std::size_t i = 0; i < n; ++i) word = (word << 8) | bytes[i];
      }
    } else {
      // The data word goes out lowest byte first.
      for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(writeData >> (8 * i));
      ack = chip->write(reg, bytes, n);
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // The done bit reports only whether the latest transfer was acknowledged.
  m_done = ack;
  m_log.push_back({address, isRead, reg, count, word, ack});
  // A write hands back `readData` as given, so the read-data register keeps its earlier value.
  return isRead ? word : readData;
}

std::uint32_t I2cMaster::status() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return (m_held ? 0u : kStatusReady) | (m_done ? kStatusDone : 0u);
}

}  // namespace sim
