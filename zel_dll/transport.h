// Register packets and bulk transfers to the board. Internal to the library;
// the exported raw functions are declared in zel_dll.h.
#pragma once

#include <cstdint>
#include <optional>

#include "usb/usb_device.h"
#include "zel_dll.h"

namespace zel {

inline constexpr std::uint32_t kRegisterReadBit = 0x80000000u;
inline constexpr std::uint32_t kRegisterPacketSize = 8;

// One bulk transfer of `length` bytes on the endpoint; true only when the
// transfer completed and moved all `length` bytes.
bool BulkTransfer(void *buffer, std::uint32_t length, ZelUsbDevice *device,
                  std::uint32_t endpointAddress);
// The bulk endpoint with this address among entries 1..count-1 of the
// endpoint table.
std::optional<zel::usb::EndpointInfo> FindBulkEndpoint(ZelUsbDevice *device,
                                                       std::uint32_t endpointAddress);
bool ResetBulkEndpoint(ZelUsbDevice *device, std::uint32_t endpointAddress);

}  // namespace zel

// The reading twin of ZelWriteData, on the IN endpoint.
uint32_t ZelReadData(ZelUsbDevice *device, uint32_t length, void *buffer);
// Write, read back, compare: 0 only when the value read equals the value written.
uint32_t ZelWriteRegVerified(ZelUsbDevice *device, uint32_t reg, const uint32_t *value);
// Guarded write through a handle; writes the control register whatever `reg` says.
ZelResult ZelDevWReg(ZelDevHandle handle, uint32_t reg, const uint32_t *value);
