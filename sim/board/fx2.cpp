/*
 * Simulates the board's FX2 USB controller. It covers the code RAM loaded by a vendor control
 * request, the CPU reset bit, which firmware runs after release, and the boot EEPROM served by the
 * helper firmware. One control handler sends the firmware-load request to loadRam and the two
 * EEPROM requests to the EEPROM loop, and declines everything else. Holding the CPU clears the
 * marks of loaded bytes. Releasing it then picks the helper or the application from what was
 * loaded since, and the application makes the board re-enumerate with its own identity. State is
 * guarded by m_mutex, and release runs with that lock dropped.
 */
#include "board/fx2.h"

#include <algorithm>
#include <string>

#include "board/bus.h"
#include "board/config.h"

namespace sim {
namespace {

constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kVendorIn = 0xC0;
constexpr std::uint8_t kCpuResetBit = 0x01;
// The helper firmware's product string descriptor, UTF-16LE.
constexpr char16_t kHelperProduct[] = u"VendAX";

ModelRegistry<Fx2Model> &registry() {
  static ModelRegistry<Fx2Model> r;
  return r;
}

[[maybe_unused]] const bool kRegistered = registerBoardExtension("fx2", &installFx2Model);

}  // namespace

// RAM starts zeroed with no byte marked loaded, and the EEPROM starts erased to 0xFF.
Fx2Model::Fx2Model(bool programmed)
    : m_firmware(programmed ? Firmware::Application : Firmware::None),
      m_ram(kFx2AddressSpace, 0x00),
      m_loaded(kFx2AddressSpace, false),
      m_eeprom(kBootEepromSize, 0xFF) {}

bool Fx2Model::cpuHeld() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cpuHeld;
}

Fx2Model::Firmware Fx2Model::running() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A held CPU runs nothing, whatever firmware it last had.
  return m_cpuHeld ? Firmware::None : m_firmware;
}

std::vector<std::uint8_t> Fx2Model::ram(std::uint16_t address, std::size_t length) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Clamped to the end of the address space, so a read starting at 0xFFF0 with length 32 returns
  // 16 bytes.
  length = std::min(length, kFx2AddressSpace - address);
  return {m_ram.begin() + address, m_ram.begin() + address + static_cast<long>(length)};
}

std::vector<std::uint8_t> Fx2Model::eeprom() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_eeprom;
}

void Fx2Model::setEeprom(const std::vector<std::uint8_t> &bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_eeprom.assign(kBootEepromSize, 0xFF);
  // Shorter input leaves the rest erased at 0xFF; longer input is cut off at the EEPROM size.
  std::copy_n(bytes.begin(), std::min(bytes.size(), kBootEepromSize), m_eeprom.begin());
}

bool Fx2Model::loadHoldsHelper() const {
  std::vector<std::uint8_t> marker;
  // Low byte first for each UTF-16 unit, matching how the string lies in loaded RAM.
  for (char16_t c : std::u16string(kHelperProduct)) {
    marker.push_back(static_cast<std::uint8_t>(c));
    marker.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  // A match counts only if every one of its bytes was loaded since the last hold. Stale RAM from
  // an earlier load therefore cannot make the application look like the helper.
  for (auto it = m_ram.begin();;) {
    it = std::search(it, m_ram.end(), marker.begin(), marker.end());
    if (it == m_ram.end()) return false;
    const auto at = static_cast<std::size_t>(it - m_ram.begin());
    if (std::all_of(m_loaded.begin() + static_cast<long>(at),
                    m_loaded.begin() + static_cast<long>(at + marker.size()),
                    [](bool b) { return b; })) {
      return true;
    }
    // The search resumes one byte past a rejected match, so overlapping occurrences are checked
    // too.
    ++it;
  }
}

ControlOutcome Fx2Model::loadRam(Board &board, const SetupPacket &setup, const std::uint8_t *data,
                                 std::size_t length) {
  bool hold = false, release = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The chip's address counter does not wrap: bytes past 0xFFFF are lost.
    const std::size_t n = data ? std::min<std::size_t>(length, kFx2AddressSpace - setup.value) : 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t a = setup.value + i;
      // A CPUCS write is not stored in RAM; only its reset bit matters. Going from running to held
      // clears the loaded marks, and going from held to running schedules release.
      if (a == kCpucsAddress) {
        const bool reset = (data[i] & kCpuResetBit) != 0;
        hold = reset && !m_cpuHeld;
        release = !reset && m_cpuHeld;
        m_cpuHeld = reset;
        if (hold) std::fill(m_loaded.begin(), m_loaded.end(), false);
        continue;
      }
      m_ram[a] = data[i];
      m_loaded[a] = true;
    }
  }
  // Called after the lock is dropped, because release takes m_mutex itself and then calls into the
  // board.
  if (release) this->release(board);
  return ControlOutcome::ack(length);
}

void Fx2Model::release(Board &board) {
  bool application = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With nothing loaded since the hold, whatever the RAM held starts again
    // (and a chip that never got code stays blank).
    if (std::find(m_loaded.begin(), m_loaded.end(), true) != m_loaded.end()) {
      m_firmware = loadHoldsHelper() ? Firmware::Helper : Firmware::Application;
    }
    application = m_firmware == Firmware::Application;
  }
  // The application firmware renumerates with its own identity; the helper
  // takes over the requests without leaving the bus.
  if (application) board.reenumerate(applicationIdentity());
}

ControlOutcome Fx2Model::handle(Board &board, const SetupPacket &setup, std::uint8_t *data,
                                std::size_t length) {
  // Firmware loads are served in any state, with the CPU held or running.
  if (setup.request == kFirmwareLoadRequest && setup.requestType == kVendorOut) {
    return loadRam(board, setup, data, length);
  }
  const bool eepromRequest =
      setup.request == kEepromLargeRequest || setup.request == kEepromSmallRequest;
  if (!eepromRequest || (setup.requestType != kVendorOut && setup.requestType != kVendorIn)) {
    return ControlOutcome::notHandled();
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // EEPROM requests are answered only while the helper firmware runs with the CPU released.
  if (m_cpuHeld || m_firmware != Firmware::Helper) return ControlOutcome::notHandled();
  // Both requests address the one boot EEPROM; its address counter wraps.
  if (!data) length = 0;
  for (std::size_t i = 0; i < length; ++i) {
    // The cell index wraps modulo the EEPROM size, so an access starting 4 bytes before the end
    // continues at cell 0.
    std::uint8_t &cell = m_eeprom[(setup.value + i) % kBootEepromSize];
    if (setup.requestType == kVendorOut) {
      cell = data[i];
    } else {
      data[i] = cell;
    }
  }
  return ControlOutcome::ack(length);
}

void installFx2Model(Board &board) {
  // Starts-with test: the application identity's product begins with "ZEL4.0", while the blank
  // identity has no product string, so a blank board starts with no firmware.
  const bool programmed = board.identity().product.rfind("ZEL4.0", 0) == 0;
  auto model = std::make_shared<Fx2Model>(programmed);
  registry().add(board, model);
  board.addControlHandler(
      [model](Board &b, const SetupPacket &setup, std::uint8_t *data, std::size_t length) {
        return model->handle(b, setup, data, length);
      });
}

std::shared_ptr<Fx2Model> fx2Model(const Board &board) {
  return registry().find(board);
}

}  // namespace sim
