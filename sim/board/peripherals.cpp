#include "board/peripherals.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "board/board.h"
#include "board/bus.h"
#include "board/fpga.h"

namespace sim {
namespace {

std::mutex &registryMutex() {
  static std::mutex m;
  return m;
}

// Peripherals by board; an entry lives as long as its board.
struct Entry {
  std::weak_ptr<const Board> board;
  std::shared_ptr<Peripherals> peripherals;
};
std::map<const Board *, Entry> &registry() {
  static std::map<const Board *, Entry> r;
  return r;
}

// Installed after the FPGA model ("fpga" < "peripherals"), whose I2C master
// carries the chips.
[[maybe_unused]] const bool kRegistered =
    registerBoardExtension("peripherals", &installPeripherals);

int log2Floor(std::uint64_t v) {
  int n = -1;
  while (v != 0) {
    v >>= 1;
    ++n;
  }
  return n;
}

}  // namespace

std::array<std::uint8_t, 256> ddr2Spd(std::uint64_t mib) {
  std::array<std::uint8_t, 256> spd{};
  spd[0] = 0x80;  // bytes written by the maker
  spd[1] = 0x08;  // 256 bytes in the EEPROM
  spd[2] = 0x08;  // DDR2 SDRAM
  // MiB = 2^(rows + columns + log2 width + log2 banks - 23): 10 column bits,
  // 64 bits wide, 8 banks, so MiB = 2^(rows - 4).
  const int rows = std::clamp(log2Floor(std::max<std::uint64_t>(mib, 1)) + 4, 1, 255);
  spd[3] = static_cast<std::uint8_t>(rows);
  spd[4] = 10;
  spd[5] = 0x60;  // one rank
  spd[6] = 64;
  spd[11] = 0x00;  // no ECC
  spd[13] = 8;     // x8 devices
  spd[17] = 8;
  return spd;
}

std::array<std::uint8_t, 256> ddr3Spd(std::uint64_t mib) {
  // MiB = (32 << density) * (8 << bus) / (4 << width) * ranks; the largest
  // module not above the size, a 64-bit bus preferred.
  std::uint64_t best = 0;
  int bestDensity = 0, bestWidth = 1, bestRanks = 1, bestBus = 3;
  for (int bus = 3; bus >= 0; --bus) {
    for (int density = 0; density <= 6; ++density) {
      for (int width = 0; width <= 3; ++width) {
        for (int ranks = 1; ranks <= 8; ++ranks) {
          const std::uint64_t size =
              (std::uint64_t{32} << density) * (std::uint64_t{8} << bus) / (4u << width) * ranks;
          if (size <= mib && size > best) {
            best = size;
            bestDensity = density;
            bestWidth = width;
            bestRanks = ranks;
            bestBus = bus;
          }
        }
      }
    }
  }
  std::array<std::uint8_t, 256> spd{};
  spd[0] = 0x92;  // 176 bytes used, 256 in the EEPROM, CRC over 0-116
  spd[1] = 0x10;  // revision 1.0
  spd[2] = 0x0B;  // DDR3 SDRAM
  spd[3] = 0x02;  // unbuffered DIMM
  spd[4] = static_cast<std::uint8_t>(bestDensity);  // 8 banks
  spd[5] = 0x19;                                    // 15 row, 10 column bits
  spd[7] = static_cast<std::uint8_t>((bestRanks - 1) << 3 | bestWidth);
  spd[8] = static_cast<std::uint8_t>(bestBus);
  return spd;
}

Lis3dh::Lis3dh() {
  set(0x0F, kLis3dhWhoAmI);
  set(0x20, 0x07);                     // CTRL_REG1 after power-on: powered down, all axes on
  setSample(0x0040, -0x0040, 0x3E80);  // lying flat: about 1 g on Z
}

void Lis3dh::setSample(std::int16_t x, std::int16_t y, std::int16_t z) {
  const std::int16_t v[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    const auto u = static_cast<std::uint16_t>(v[i]);
    set(static_cast<std::uint8_t>(0x28 + 2 * i), static_cast<std::uint8_t>(u & 0xFF));
    set(static_cast<std::uint8_t>(0x29 + 2 * i), static_cast<std::uint8_t>(u >> 8));
  }
}

bool Ltc2489::write(std::uint8_t reg, const std::uint8_t *, std::size_t count) {
  if (count != 0) return false;  // the converter takes only its selection byte
  std::lock_guard<std::mutex> lock(m_mutex);
  m_selection = reg;
  return true;
}

bool Ltc2489::read(std::uint8_t, std::uint8_t *data, std::size_t count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_conversions.find(m_selection);
  const std::uint32_t value = it != m_conversions.end() ? it->second : 0x400000u | m_selection;
  // Most significant byte first.
  for (std::size_t i = 0; i < count; ++i)
    data[i] = i < 3 ? static_cast<std::uint8_t>(value >> (8 * (2 - i))) : 0;
  return true;
}

void Ltc2489::setConversion(std::uint8_t selection, std::uint32_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_conversions[selection] = value & 0xFFFFFF;
}

std::uint8_t Ltc2489::selection() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_selection;
}

void Peripherals::setSpd(const std::array<std::uint8_t, 256> &bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) spd->set(static_cast<std::uint8_t>(i), bytes[i]);
}

void installPeripherals(Board &board) {
  const std::shared_ptr<FpgaModel> fpga = fpgaModel(board);
  if (!fpga) return;
  auto p = std::make_shared<Peripherals>();

  // A 1920 x 1080 board carries a DDR3 module, the others a DDR2 one.
  const std::uint64_t mib = board.config().memoryMiB;
  p->spd = std::make_shared<I2cRegisterChip>();
  if (board.config().dmdType == 1) {
    p->spdAddress = kSpdDdr3Address;
    p->setSpd(ddr3Spd(mib));
  } else {
    p->spdAddress = kSpdDdr2Address;
    p->setSpd(ddr2Spd(mib));
  }

  p->accelerometer = std::make_shared<Lis3dh>();
  p->ledPort = std::make_shared<I2cRegisterChip>();
  p->ledPort->set(1, 0xFF);  // output port
  p->ledPort->set(3, 0xFF);  // every pin an input after power-on
  p->pwmChip = std::make_shared<I2cRegisterChip>();
  p->gyroscope = std::make_shared<I2cRegisterChip>();
  p->gyroscope->set(0x0F, kL3gd20WhoAmI);
  p->converter = std::make_shared<Ltc2489>();

  I2cMaster &bus = fpga->i2c();
  bus.attach(p->spdAddress, p->spd);
  bus.attach(kAccelAddress, p->accelerometer);
  bus.attach(kLedPortAddress, p->ledPort);
  bus.attach(kPwmChipAddress, p->pwmChip);
  bus.attach(kGyroAddress, p->gyroscope);
  bus.attach(kConverterAddress, p->converter);

  std::lock_guard<std::mutex> lock(registryMutex());
  auto &r = registry();
  for (auto it = r.begin(); it != r.end();) it = it->second.board.expired() ? r.erase(it) : ++it;
  r[&board] = {board.weak_from_this(), std::move(p)};
}

std::shared_ptr<Peripherals> peripherals(const Board &board) {
  std::lock_guard<std::mutex> lock(registryMutex());
  const auto it = registry().find(&board);
  if (it == registry().end() || it->second.board.expired()) return nullptr;
  return it->second.peripherals;
}

}  // namespace sim
