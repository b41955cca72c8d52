// The chips on the simulated board's I2C bus besides the I2C master itself:
// the memory module's serial presence detect (DDR3 for a 1920 x 1080 board,
// DDR2 otherwise, describing the board memory's size), a LIS3DH
// accelerometer, an LED port expander, a PWM chip, an L3GD20 gyroscope and
// an LTC2489 converter. Tests reach them to set what they answer.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "board/i2c.h"

namespace sim {

class Board;

// 7-bit bus addresses (the 8-bit ones with the read/write bit in brackets).
inline constexpr std::uint8_t kSpdDdr2Address = 0x52;    // 0xA4/0xA5
inline constexpr std::uint8_t kSpdDdr3Address = 0x53;    // 0xA6/0xA7
inline constexpr std::uint8_t kPwmChipAddress = 0x2C;    // 0x58/0x59
inline constexpr std::uint8_t kLedPortAddress = 0x41;    // 0x82/0x83
inline constexpr std::uint8_t kGyroAddress = 0x6A;       // 0xD4/0xD5
inline constexpr std::uint8_t kAccelAddress = 0x18;      // 0x30/0x31
inline constexpr std::uint8_t kConverterAddress = 0x14;  // 0x28/0x29

inline constexpr std::uint8_t kLis3dhWhoAmI = 0x33;
inline constexpr std::uint8_t kL3gd20WhoAmI = 0xD4;

// SPD contents (the first 128 bytes matter) of a module of `mib` MiB, or the
// largest module the encoding describes below it. The DDR2 encoding holds
// powers of two; the DDR3 one sums of ranks from 8 MiB.
std::array<std::uint8_t, 256> ddr2Spd(std::uint64_t mib);
std::array<std::uint8_t, 256> ddr3Spd(std::uint64_t mib);

// LIS3DH: register chip with its identity and reset values; samples are set
// as the 16-bit left-justified values the chip reports.
class Lis3dh : public I2cRegisterChip {
 public:
  Lis3dh();
  void setSample(std::int16_t x, std::int16_t y, std::int16_t z);
};

// LTC2489: a command byte selects the channel; a read delivers three bytes
// of the selected channel's conversion.
class Ltc2489 : public I2cChip {
 public:
  bool write(std::uint8_t reg, const std::uint8_t *data, std::size_t count) override;
  bool read(std::uint8_t reg, std::uint8_t *data, std::size_t count) override;
  // Conversion result (24 bits) for a channel-selection byte; unset ones
  // read as 0x400000 | byte, so a test sees which byte was selected.
  void setConversion(std::uint8_t selection, std::uint32_t value);
  std::uint8_t selection() const;

 private:
  mutable std::mutex m_mutex;
  std::uint8_t m_selection = 0;
  std::map<std::uint8_t, std::uint32_t> m_conversions;
};

struct Peripherals {
  std::shared_ptr<I2cRegisterChip> spd;  // at the address its memory type uses
  std::uint8_t spdAddress = 0;
  std::shared_ptr<Lis3dh> accelerometer;
  std::shared_ptr<I2cRegisterChip> ledPort;
  std::shared_ptr<I2cRegisterChip> pwmChip;
  std::shared_ptr<I2cRegisterChip> gyroscope;
  std::shared_ptr<Ltc2489> converter;

  // Replaces the SPD contents.
  void setSpd(const std::array<std::uint8_t, 256> &bytes);
};

void installPeripherals(Board &board);
// Null for a board without them (no FPGA model, or extensions off).
std::shared_ptr<Peripherals> peripherals(const Board &board);

}  // namespace sim
