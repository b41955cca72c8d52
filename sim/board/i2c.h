// The board's I2C master and the interface of the chips on its bus.
//
// The host drives the master through four FPGA registers: it latches a data
// word (0x52), starts a transfer with a control word (0x50: bits 0-7 read
// flag, 8-15 byte count, 16-23 chip register, 24-31 the 8-bit chip address
// with its read/write bit), collects read data (0x53) and watches the status
// (0x51: bit 0 bus ready, bit 1 last operation done).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace sim {

class Board;

// A chip on the bus. Return false to leave the transfer unacknowledged.
class I2cChip {
 public:
  virtual ~I2cChip() = default;
  // A write of `count` bytes to `reg`; count 0 is a bare command byte, which
  // then arrives as `reg`.
  virtual bool write(std::uint8_t reg, const std::uint8_t *data, std::size_t count) = 0;
  // A read of `count` bytes (0 to 4) starting at `reg`.
  virtual bool read(std::uint8_t reg, std::uint8_t *data, std::size_t count) = 0;
};

// A chip with 256 byte registers and an auto-incrementing register pointer,
// the shape of an SPD EEPROM or a simple sensor; a command byte sets the
// pointer.
class I2cRegisterChip : public I2cChip {
 public:
  I2cRegisterChip() { m_regs.fill(0); }
  bool write(std::uint8_t reg, const std::uint8_t *data, std::size_t count) override;
  bool read(std::uint8_t reg, std::uint8_t *data, std::size_t count) override;
  void set(std::uint8_t reg, std::uint8_t value);
  std::uint8_t get(std::uint8_t reg) const;
  std::uint8_t lastCommand() const;

 private:
  mutable std::mutex m_mutex;
  std::array<std::uint8_t, 256> m_regs;
  std::uint8_t m_command = 0;
};

struct I2cTransaction {
  std::uint8_t address;  // 8-bit, as in the control word
  bool read;
  std::uint8_t reg;
  std::uint8_t count;
  std::uint32_t data;  // the data word sent, or the word read
  bool acknowledged;
};

class I2cMaster {
 public:
  // Attaches a chip at its 7-bit address (reached by both 8-bit addresses).
  void attach(std::uint8_t address7, std::shared_ptr<I2cChip> chip);
  void detach(std::uint8_t address7);
  // A held bus clears the ready bit until released.
  void holdBus(bool held);
  std::vector<I2cTransaction> transactions() const;

  // Register side, called by the FPGA model's hooks.
  void latchWriteData(std::uint32_t word);
  // Runs the transfer; returns the read-data word (unchanged for a write).
  std::uint32_t execute(std::uint32_t controlWord, std::uint32_t readData);
  std::uint32_t status() const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::uint8_t, std::shared_ptr<I2cChip>> m_chips;
  std::uint32_t m_writeData = 0;
  bool m_held = false;
  bool m_done = true;
  std::vector<I2cTransaction> m_log;
};

}  // namespace sim
