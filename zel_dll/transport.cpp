// The register protocol on the bulk endpoints: 8-byte little-endian packets
// {register, value} on the register endpoint, bit 31 of the register marking a
// read request whose reply comes back on the IN endpoint; frame data on the
// data endpoint.
#include "transport.h"

#include <cstring>

#include "byte_order.h"
#include "device.h"

namespace zel {

namespace {

// Fills an 8-byte packet: the register in bytes 0 to 3 and the value in bytes 4 to 7, both
// little-endian.
void buildPacket(std::uint8_t packet[kRegisterPacketSize], std::uint32_t reg, std::uint32_t value) {
  putLe32(packet, reg);
  putLe32(packet + 4, value);
}

}  // namespace

std::optional<usb::EndpointInfo> FindBulkEndpoint(ZelUsbDevice *device,
                                                  std::uint32_t endpointAddress) {
  if (!device) return std::nullopt;
  const int count = device->endpointCount();
  // Index 0 is never examined; the first endpoint that is bulk and has exactly this address is
  // returned.
  for (int i = 1; i < count; ++i) {
    usb::EndpointInfo e = device->endpoint(i);
    if (e.attributes == usb::kAttributesBulk && e.address == endpointAddress) return e;
  }
  return std::nullopt;
}

bool BulkTransfer(void *buffer, std::uint32_t length, ZelUsbDevice *device,
                  std::uint32_t endpointAddress) {
  std::optional<usb::EndpointInfo> ep = FindBulkEndpoint(device, endpointAddress);
  if (!ep) return false;
  std::size_t moved = 0;
  usb::Result r = device->bulkTransfer(ep->address, buffer, length, &moved);
  // A transfer that moved fewer bytes than asked is a failure: a short
  // register reply must not pass the caller's old value off as read.
  return r == usb::Result::Ok && moved == length;
}

// False when the device is null or has no matching bulk endpoint, otherwise whatever resetEndpoint
// reports.
bool ResetBulkEndpoint(ZelUsbDevice *device, std::uint32_t endpointAddress) {
  std::optional<usb::EndpointInfo> ep = FindBulkEndpoint(device, endpointAddress);
  return ep && device->resetEndpoint(ep->address);
}

}  // namespace zel

using namespace zel;

uint32_t ZelReadData(ZelUsbDevice *device, uint32_t length, void *buffer) {
  return BulkTransfer(buffer, length, device, ZEL_EP_IN) ? ZEL_RAW_OK : ZEL_RAW_FAIL;
}

// The read-back is sent only after a successful write; a value that differs from the one written
// fails even though both transfers succeeded.
uint32_t ZelWriteRegVerified(ZelUsbDevice *device, uint32_t reg, const uint32_t *value) {
  if (!value || ZelWriteReg(device, reg, value) != ZEL_RAW_OK) return ZEL_RAW_FAIL;
  uint32_t readBack = 0;
  if (ZelReadReg(device, reg, &readBack) != ZEL_RAW_OK) return ZEL_RAW_FAIL;
  return readBack == *value ? ZEL_RAW_OK : ZEL_RAW_FAIL;
}

// The register argument is not used: the value always goes to ZEL_REG_CONTROL. A null value fails
// inside ZelWriteReg and comes back as ZEL_E_TRANSFER.
ZelResult ZelDevWReg(ZelDevHandle handle, uint32_t /*reg*/, const uint32_t *value) {
  if (!handle) return ZEL_E_INVALID_HANDLE;
  BusyGuard guard(*handle, BusyGuard::OnExit::SetOnFailure);
  if (!guard.entered()) return ZEL_E_BUSY;
  // guard.failed() is called on every transfer failure so that the guard's SetOnFailure exit
  // applies to it.
  if (ZelWriteReg(handle->usbDevice.get(), ZEL_REG_CONTROL, value) != ZEL_RAW_OK) {
    guard.failed();
    return ZEL_E_TRANSFER;
  }
  return ZEL_OK;
}

extern "C" {

uint32_t ZelWriteReg(ZelUsbDevice *device, uint32_t reg, const uint32_t *value) {
  if (!value) return ZEL_RAW_FAIL;
  std::uint8_t packet[kRegisterPacketSize];
  buildPacket(packet, reg, *value);
  return BulkTransfer(packet, kRegisterPacketSize, device, ZEL_EP_REG_OUT) ? ZEL_RAW_OK
                                                                           : ZEL_RAW_FAIL;
}

uint32_t ZelReadReg(ZelUsbDevice *device, uint32_t reg, uint32_t *value) {
  if (!value) return ZEL_RAW_FAIL;
  // The read request is the register with kRegisterReadBit set. Its payload is the caller's
  // current *value, so that value must be readable.
  if (ZelWriteReg(device, reg | kRegisterReadBit, value) != ZEL_RAW_OK) return ZEL_RAW_FAIL;
  std::uint8_t reply[kRegisterPacketSize];
  // If the reply is short, BulkTransfer fails and *value is left as it was. The register half of a
  // full reply is not checked; only bytes 4 to 7 are taken.
  buildPacket(reply, reg, *value);
  if (!BulkTransfer(reply, kRegisterPacketSize, device, ZEL_EP_IN)) return ZEL_RAW_FAIL;
  *value = le32(reply + 4);
  return ZEL_RAW_OK;
}

uint32_t ZelWriteData(ZelUsbDevice *device, uint32_t length, const void *data) {
  // The transfer only reads an OUT buffer.
  return BulkTransfer(const_cast<void *>(data), length, device, ZEL_EP_DATA_OUT) ? ZEL_RAW_OK
                                                                                 : ZEL_RAW_FAIL;
}

// A null value is reported as ZEL_E_INVALID_HANDLE here, unlike ZelDevWReg.
ZelResult ZelDevRReg(ZelDevHandle handle, uint32_t reg, uint32_t *value) {
  if (!handle || !value) return ZEL_E_INVALID_HANDLE;
  BusyGuard guard(*handle, BusyGuard::OnExit::SetOnFailure);
  if (!guard.entered()) return ZEL_E_BUSY;
  if (ZelReadReg(handle->usbDevice.get(), reg, value) != ZEL_RAW_OK) {
    guard.failed();
    return ZEL_E_TRANSFER;
  }
  return ZEL_OK;
}

// The GPIO calls return raw codes and take no busy guard. Writes go to ZEL_REG_GPIO_OUT and reads
// come from the separate ZEL_REG_GPIO_IN.
uint32_t ZelDevSetGPIO(ZelDevHandle handle, const uint32_t *value) {
  if (!handle) return ZEL_RAW_FAIL;
  return ZelWriteReg(handle->usbDevice.get(), ZEL_REG_GPIO_OUT, value);
}

uint32_t ZelDevGetGPIO(ZelDevHandle handle, uint32_t *value) {
  if (!handle) return ZEL_RAW_FAIL;
  return ZelReadReg(handle->usbDevice.get(), ZEL_REG_GPIO_IN, value);
}

// Returns 1 or 0 rather than a raw or ZelResult code.
uint8_t ResetUSBPipe(ZelDevHandle handle, uint32_t endpointAddress) {
  if (!handle) return 0;
  return ResetBulkEndpoint(handle->usbDevice.get(), endpointAddress) ? 1 : 0;
}

}  // extern "C"
