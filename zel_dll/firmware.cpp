#include "firmware.h"

#include <filesystem>
#include <mutex>

#include "device.h"
#include "firmware/helper_firmware.h"
#include "firmware/intel_hex.h"
#include "notices.h"
#include "sleep.h"

namespace zel {
namespace {

using usb::Result;
using usb::SetupPacket;

// The loader's buffers and the helper line list serve one download at a time
// per process.
std::mutex &loaderMutex() {
  static std::mutex m;
  return m;
}

// Sets the control endpoint's time-out for a scope and restores the one it
// found on every way out.
class ControlTimeoutScope {
 public:
  ControlTimeoutScope(ZelUsbDevice &usb, std::uint32_t ms)
      : m_usb(usb), m_saved(usb.controlTimeout()) {
    usb.setControlTimeout(ms);
  }
  ~ControlTimeoutScope() { m_usb.setControlTimeout(m_saved); }
  ControlTimeoutScope(const ControlTimeoutScope &) = delete;
  ControlTimeoutScope &operator=(const ControlTimeoutScope &) = delete;

 private:
  ZelUsbDevice &m_usb;
  std::uint32_t m_saved;
};

// One vendor request; true only when it completed and moved every byte.
bool vendorRequest(ZelUsbDevice &usb, std::uint8_t requestType, std::uint8_t request,
                   std::uint16_t value, std::uint8_t *data, std::size_t length) {
  const SetupPacket setup{requestType, request, value, 0, static_cast<std::uint16_t>(length)};
  std::size_t moved = 0;
  return usb.controlTransfer(setup, data, &moved) == Result::Ok && moved == length;
}

// The RAM image's range start..end-1 in 2048-byte chunks, copied through one
// transfer buffer; stops at the first failed chunk unless told to go on.
bool loadRamChunks(ZelUsbDevice &usb, const RamImage &ram, std::uint32_t start, std::uint32_t end,
                   bool checkResults) {
  std::vector<std::uint8_t> transfer(kRamChunkSize);
  return ForEachRamChunk(ram, start, end, kRamChunkSize,
                         [&](std::uint16_t address, const std::uint8_t *bytes, std::size_t length) {
                           std::copy(bytes, bytes + length, transfer.begin());
                           const bool ok =
                               vendorRequest(usb, kRequestTypeVendorOut, kFirmwareLoadRequest,
                                             address, transfer.data(), length);
                           return ok || !checkResults;
                         });
}

// Only a missing file: it is the one cause the user cannot see from the file
// itself, since the folder it is looked for in is the program's working one.
void reportMissingBootImage(const std::string &path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec) || ec) return;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  noticeOnce(missingBootImageNotice(ec ? path : absolute.lexically_normal().string()));
}

}  // namespace

std::string bootImagePath() {
  return (std::filesystem::path(".") / "zel_usb.iic").string();
}

std::string &EepromImagePath() {
  static std::string path = "zel_usb.iic";
  return path;
}

void SetCpuReset(ZelUsbDevice &usb, std::uint8_t hold) {
  std::uint8_t byte = hold;
  (void)vendorRequest(usb, kRequestTypeVendorOut, kFirmwareLoadRequest, kCpucsAddress, &byte, 1);
}

bool LoadRamFirmware(ZelUsbDevice &usb) {
  FirmwareImage image;
  if (!LoadFirmwareFile(bootImagePath(), image.buffer, image.length)) {
    reportMissingBootImage(bootImagePath());
    return false;
  }
  RamImage ram;
  std::uint32_t end = 0, start = 0;
  // Every record is checked before the first request: a broken image leaves
  // the board blank and running.
  if (UnpackIicImage(image.buffer.data(), image.length, ram, end, start) != ImageError::None) {
    return false;
  }
  image.length = static_cast<std::uint16_t>(end);

  SetCpuReset(usb, 1);
  // A failed chunk ends the download with the CPU still held in reset.
  if (!loadRamChunks(usb, ram, start, end, true)) return false;
  SetCpuReset(usb, 0);
  return true;
}

bool DownloadRamFirmware(ZelUsbDevice &usb) {
  return LoadRamFirmware(usb);
}

bool DownloadFirmwareAndWait(ZelUsbDevice &usb, std::uint8_t mode) {
  if (mode != 0) return false;
  {
    std::lock_guard<std::mutex> lock(loaderMutex());
    if (!DownloadRamFirmware(usb)) return false;
  }
  platform::sleepMs(kFirmwareStartPauseMs);
  return true;
}

bool LoadHelperFirmware(ZelUsbDevice &usb, const std::string &name, FirmwareImage &image) {
  if (name != kHelperFirmwareName) return false;
  std::uint32_t end = 0, start = 0;
  if (!ParseHexRecords(HelperFirmwareLines(), image.buffer, end, start)) return false;
  SetCpuReset(usb, 1);
  (void)loadRamChunks(usb, image.buffer, start, end, false);
  SetCpuReset(usb, 0);
  return true;
}

bool WriteEepromImage(ZelUsbDevice &usb, FirmwareImage &image) {
  if (!LoadFirmwareFile(EepromImagePath(), image.buffer, image.length)) return false;
  // The EEPROM holds the board's boot image: a file the loader would refuse
  // must not replace a working one.
  RamImage ram;
  std::uint32_t end = 0, start = 0;
  if (UnpackIicImage(image.buffer.data(), image.length, ram, end, start) != ImageError::None) {
    return false;
  }
  ControlTimeoutScope timeout(usb, usb::kEepromControlTimeoutMs);
  std::vector<std::uint8_t> transfer(kEepromChunkSize);
  for (std::size_t a = 0; a < image.length; a += kEepromChunkSize) {
    const std::size_t length = std::min(kEepromChunkSize, image.length - a);
    std::copy_n(image.buffer.begin() + static_cast<long>(a), length, transfer.begin());
    if (!vendorRequest(usb, kRequestTypeVendorOut, kEepromLargeRequest,
                       static_cast<std::uint16_t>(a), transfer.data(), length)) {
      return false;
    }
  }
  return true;
}

bool VerifyEepromImage(ZelUsbDevice &usb, const FirmwareImage &image) {
  ControlTimeoutScope timeout(usb, usb::kEepromControlTimeoutMs);
  std::vector<std::uint8_t> transfer(kEepromChunkSize);
  for (std::size_t a = 0; a < image.length; a += kEepromChunkSize) {
    const std::size_t length = std::min(kEepromChunkSize, image.length - a);
    // A short read is a failed read: bytes not read back are not verified.
    if (!vendorRequest(usb, kRequestTypeVendorIn, kEepromSmallRequest,
                       static_cast<std::uint16_t>(a), transfer.data(), length) ||
        !std::equal(transfer.begin(), transfer.begin() + static_cast<long>(length),
                    image.buffer.begin() + static_cast<long>(a))) {
      return false;
    }
  }
  return true;
}

bool ProgramEepromFirmware(ZelUsbDevice &usb) {
  std::lock_guard<std::mutex> lock(loaderMutex());
  FirmwareImage image;
  image.buffer.resize(kFirmwareImageLimit);
  BuildHelperFirmwareTable();
  return LoadHelperFirmware(usb, kHelperFirmwareName, image) && WriteEepromImage(usb, image) &&
         VerifyEepromImage(usb, image);
}

}  // namespace zel

using namespace zel;

extern "C" {

int32_t ZelDownloadFirmWare(ZelDevHandle handle, uint8_t mode) {
  (void)mode;  // accepted and ignored: the RAM download always runs
  if (!handle || !handle->usbDevice) return 0;
  return DownloadFirmwareAndWait(*handle->usbDevice, 0) ? 1 : 0;
}

}  // extern "C"
