// Transfers between the host and the board memory.
#include <algorithm>
#include <cstdint>

#include "device.h"
#include "sleep.h"
#include "transport.h"
#include "zel_dll.h"

namespace zel {
namespace {

constexpr uint32_t kPieceBytes = 1048576;
constexpr uint32_t kTransferSetupMs = 100;
constexpr uint32_t kMemoryUnit = 16;
constexpr uint32_t kTransferStartValue = 1;

bool layoutAccepted(uint32_t layout) {
  return layout == 0x00000000u || layout == 0x10000000u || layout == 0x30000000u;
}

enum class Direction { ToBoard, FromBoard };

// The shared body of load and read-back. A transfer register the board did
// not take, or a piece that did not move, ends the call with ZEL_E_TRANSFER:
// a frame that did not reach the board must not be reported as loaded.
ZelResult transferFrame(ZelDevHandle handle, uint8_t *data, uint32_t startAddress, uint32_t size,
                        Direction direction) {
  // Through the export, so that the stop passes the busy guard as well.
  uint32_t none = 0;
  const ZelResult stopped = ZelDevControl(handle, ZEL_CTL_STOP_DMD, &none);
  if (stopped != ZEL_OK) return stopped;
  if (!layoutAccepted(handle->frameLayout)) return ZEL_E_LAYOUT;

  ZelUsbDevice *usb = handle->usbDevice.get();
  uint32_t words[] = {size / kMemoryUnit, startAddress / kMemoryUnit};
  if (ZelWriteReg(usb, ZEL_REG_LOAD_SIZE, &words[0]) != ZEL_RAW_OK) return ZEL_E_TRANSFER;
  if (ZelWriteReg(usb, ZEL_REG_LOAD_ADDR, &words[1]) != ZEL_RAW_OK) return ZEL_E_TRANSFER;
  platform::sleepMs(kTransferSetupMs);
  const uint32_t start = kTransferStartValue;
  if (ZelWriteReg(usb, ZEL_REG_TRANSFER_START, &start) != ZEL_RAW_OK) return ZEL_E_TRANSFER;

  for (uint32_t offset = 0; offset < size;) {
    const uint32_t piece = std::min(kPieceBytes, size - offset);
    const uint32_t moved = direction == Direction::ToBoard ? ZelWriteData(usb, piece, data + offset)
                                                           : ZelReadData(usb, piece, data + offset);
    if (moved != ZEL_RAW_OK) return ZEL_E_TRANSFER;
    offset += piece;
  }
  handle->frameCursor += size;
  return ZEL_OK;
}

}  // namespace
}  // namespace zel

extern "C" {

ZEL_API ZelResult ZelDevLoadFrame(ZelDevHandle handle, const uint8_t *data, uint32_t startAddress,
                                  uint32_t size) {
  if (handle == nullptr || data == nullptr) return ZEL_E_INVALID_HANDLE;
  zel::BusyGuard guard(*handle);
  if (!guard.entered()) return ZEL_E_BUSY;
  // The data is only read on this path.
  return zel::transferFrame(handle, const_cast<uint8_t *>(data), startAddress, size,
                            zel::Direction::ToBoard);
}

ZEL_API ZelResult ZelDevGetFrame(ZelDevHandle handle, uint8_t *data, uint32_t startAddress,
                                 uint32_t size) {
  if (handle == nullptr || data == nullptr) return ZEL_E_INVALID_HANDLE;
  zel::BusyGuard guard(*handle);
  if (!guard.entered()) return ZEL_E_BUSY;
  return zel::transferFrame(handle, data, startAddress, size, zel::Direction::FromBoard);
}

ZEL_API ZelResult ZelDevBlockClear(ZelDevHandle, uint32_t, uint32_t) {
  return ZEL_E_UNSUPPORTED;
}

}  // extern "C"
