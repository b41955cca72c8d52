// The EZ-USB FX2 of the simulated board: the chip's built-in firmware-load
// request 0xA0 (internal RAM writes) with the CPU reset bit in CPUCS
// (0xE600), and what runs once the CPU is released. A board released after
// an image was loaded leaves the bus and comes back as the application
// firmware; one released with the EEPROM helper firmware ("VendAX", known by
// its product string in the loaded bytes) stays on the bus and serves the
// EEPROM requests 0xA9 and 0xA2 against a simulated boot EEPROM. Every
// request shows up in the board's control log; tests inject failures with
// the board's faults on kControlEndpoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "board/board.h"

namespace sim {

inline constexpr std::uint8_t kFirmwareLoadRequest = 0xA0;
inline constexpr std::uint8_t kEepromLargeRequest = 0xA9;
inline constexpr std::uint8_t kEepromSmallRequest = 0xA2;
inline constexpr std::uint16_t kCpucsAddress = 0xE600;
inline constexpr std::size_t kFx2AddressSpace = 0x10000;
inline constexpr std::size_t kBootEepromSize = 0x10000;

class Fx2Model {
 public:
  enum class Firmware { None, Application, Helper };

  // A board that came up programmed runs the application from the start.
  explicit Fx2Model(bool programmed);

  bool cpuHeld() const;
  Firmware running() const;  // None while the CPU is held
  std::vector<std::uint8_t> ram(std::uint16_t address, std::size_t length) const;
  std::vector<std::uint8_t> eeprom() const;  // erased bytes read 0xFF
  void setEeprom(const std::vector<std::uint8_t> &bytes);

  // The control endpoint as the chip and its firmware answer it.
  ControlOutcome handle(Board &board, const SetupPacket &setup, std::uint8_t *data,
                        std::size_t length);

 private:
  ControlOutcome loadRam(Board &board, const SetupPacket &setup, const std::uint8_t *data,
                         std::size_t length);
  void release(Board &board);
  bool loadHoldsHelper() const;  // with m_mutex held

  mutable std::mutex m_mutex;
  bool m_cpuHeld = false;
  Firmware m_firmware;  // what the RAM holds and starts at a release
  std::vector<std::uint8_t> m_ram;
  std::vector<bool> m_loaded;  // bytes written since the CPU was last held
  std::vector<std::uint8_t> m_eeprom;
};

// Installs the model on a board (the bus does it for every new board) and
// finds it again; null for a board without it.
void installFx2Model(Board &board);
std::shared_ptr<Fx2Model> fx2Model(const Board &board);

}  // namespace sim
