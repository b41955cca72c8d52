// The FPGA side of the simulated board: the identity registers, the transfer
// registers that route the data endpoint into the board memory and read it
// back on the IN endpoint, and the I2C master. Every other register (control
// bits, timing, trigger, display window, PWM, LED) is held by the board's
// register file as written; the library's read-modify-writes and read-back
// checks work on it unchanged.
#pragma once

#include <cstdint>
#include <memory>

#include "board/i2c.h"
#include "board/memory.h"

namespace sim {

class Board;

inline constexpr std::uint32_t kFpgaVersion = 0x20160503u;

// Value of register 2 (bits 28-31) that reports a ZelDmdType; 255 or any
// unknown type reports no DMD.
std::uint32_t dmdTypeRegisterValue(std::uint32_t dmdType);

class FpgaModel {
 public:
  explicit FpgaModel(std::uint64_t memoryBytes) : m_memory(memoryBytes) {}

  BoardMemory &memory() { return m_memory; }
  I2cMaster &i2c() { return m_i2c; }

  // The window of the latest transfer start, in bytes.
  struct Window {
    std::uint64_t address = 0;
    std::uint64_t length = 0;
    std::uint64_t moved = 0;  // bytes that went in or out so far
    bool armed = false;
  };
  Window window() const;

  // Called by the board's hooks.
  void startTransfer(std::uint64_t address, std::uint64_t length);
  void receive(const std::uint8_t *data, std::size_t length);
  std::vector<std::uint8_t> send(std::size_t requested);

 private:
  BoardMemory m_memory;
  I2cMaster m_i2c;
  mutable std::mutex m_mutex;
  Window m_window;
};

// Installs the model on a board (the bus does it for every new board) and
// finds it again; null for a board without it.
void installFpgaModel(Board &board);
std::shared_ptr<FpgaModel> fpgaModel(const Board &board);

}  // namespace sim
