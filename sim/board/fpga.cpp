/*
 * Models the FPGA side of a simulated board: its identity registers, its memory transfer engine
 * and its I2C registers. Installation presets the version and DMD-type registers. It then hooks
 * the transfer-start register to arm a byte window in board memory, sends the data endpoint into
 * that window and feeds the IN endpoint from it. It also wires the I2C data, control and status
 * registers to the model's I2C master. OUT and IN transfers advance the same moved counter of the
 * one armed window, which m_mutex guards, while memory access happens outside that lock.
 */
#include "board/fpga.h"

#include <algorithm>
#include <mutex>

#include "board/board.h"
#include "board/bus.h"

namespace sim {
namespace {

// Register numbers as the library's map gives them.
constexpr std::uint32_t kRegFpgaVersion = 0x00;
constexpr std::uint32_t kRegDmdType = 0x02;
constexpr std::uint32_t kRegLoadAddr = 0x10;
constexpr std::uint32_t kRegLoadSize = 0x11;
constexpr std::uint32_t kRegTransferStart = 0x32;
constexpr std::uint32_t kRegI2cCtrl = 0x50;
constexpr std::uint32_t kRegI2cStatus = 0x51;
constexpr std::uint32_t kRegI2cWriteData = 0x52;
constexpr std::uint32_t kRegI2cReadData = 0x53;
constexpr std::uint64_t kMemoryUnit = 16;
constexpr std::uint64_t kMiB = 1024 * 1024;

ModelRegistry<FpgaModel> &registry() {
  static ModelRegistry<FpgaModel> r;
  return r;
}

[[maybe_unused]] const bool kRegistered = registerBoardExtension("fpga", &installFpgaModel);

}  // namespace

// Type 1 reports 0 in bits 28-31. Any type without its own case, 255 included, takes the default
// value.
std::uint32_t dmdTypeRegisterValue(std::uint32_t dmdType) {
  switch (dmdType) {
    case 1:
      return 0x00000000u;
    case 2:
      return 0x10000000u;
    case 3:
      return 0x30000000u;
    default:
      return 0xF0000000u;
  }
}

FpgaModel::Window FpgaModel::window() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_window;
}

void FpgaModel::startTransfer(std::uint64_t address, std::uint64_t length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Each start replaces the window and resets moved to 0, whether or not the previous transfer
  // finished.
  m_window = {address, length, 0, true};
}

void FpgaModel::receive(const std::uint8_t *data, std::size_t length) {
  std::uint64_t at = 0;
  std::size_t n = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_window.armed) return;
    // Clamped to what is left of the window. With a length of 1024 and 1000 already moved, a
    // 512-byte packet stores only 24 bytes.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_window.length - m_window.moved));
    at = m_window.address + m_window.moved;
    m_window.moved += n;
  }
  // Bytes past the window are dropped, as the board's transfer engine stops.
  m_memory.write(at, data, n);
}

std::vector<std::uint8_t> FpgaModel::send(std::size_t requested) {
  std::uint64_t at = 0;
  std::size_t n = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Before the first transfer start, the IN endpoint yields nothing.
    if (!m_window.armed) return {};
    n = static_cast<std::size_t>(
        std::min<std::uint64_t>(requested, m_window.length - m_window.moved));
    at = m_window.address + m_window.moved;
    m_window.moved += n;
  }
  // A spent window gives an empty vector, not zero-filled bytes.
  if (n == 0) return {};
  std::vector<std::uint8_t> bytes(n);
  m_memory.read(at, bytes.data(), n);
  return bytes;
}

void installFpgaModel(Board &board) {
  // Computed in 64 bits: the default 2048 MiB is 2147483648 bytes, which would not fit a signed
  // 32-bit value.
  auto model = std::make_shared<FpgaModel>(std::uint64_t{board.config().memoryMiB} * kMiB);
  registry().add(board, model);

  board.poke(kRegFpgaVersion, kFpgaVersion);
  board.poke(kRegDmdType, dmdTypeRegisterValue(board.config().dmdType));

  board.onRegisterWrite(kRegTransferStart, [model](Board &b, std::uint32_t, std::uint32_t value) {
    // Only the value 1 arms a window; other values written here are ignored by this hook.
    if (value != 1) return;
    // Address and size are in 16-byte units. A load address of 2 and a size of 64 cover bytes 32
    // to 1055.
    model->startTransfer(std::uint64_t{b.peek(kRegLoadAddr)} * kMemoryUnit,
                         std::uint64_t{b.peek(kRegLoadSize)} * kMemoryUnit);
  });
  board.setDataSink([model](Board &, const std::uint8_t *data, std::size_t length) {
    model->receive(data, length);
  });
  board.setInSource([model](Board &, std::size_t requested) { return model->send(requested); });

  // The write data is latched first; a later control write runs the operation with it.
  board.onRegisterWrite(kRegI2cWriteData, [model](Board &, std::uint32_t, std::uint32_t value) {
    model->i2c().latchWriteData(value);
  });
  board.onRegisterWrite(kRegI2cCtrl, [model](Board &b, std::uint32_t, std::uint32_t value) {
    // execute gets the current read-data value, and whatever it returns replaces that register.
    b.poke(kRegI2cReadData, model->i2c().execute(value, b.peek(kRegI2cReadData)));
  });
  // Status comes from the I2C master on every read instead of from the register file.
  board.onRegisterRead(kRegI2cStatus, [model](Board &, std::uint32_t, std::uint32_t) {
    return model->i2c().status();
  });
}

std::shared_ptr<FpgaModel> fpgaModel(const Board &board) {
  return registry().find(board);
}

}  // namespace sim
