// The firmware loader: the boot image "zel_usb.iic" into a blank board's RAM
// over the control endpoint (CPU held in reset around the writes), and the
// EEPROM path that programs the board's boot EEPROM through the helper
// firmware. Internal to the library; the export is ZelDownloadFirmWare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/iic_image.h"
#include "usb/usb_device.h"

namespace zel {

// The boot image, in the process's working directory.
std::string bootImagePath();
// After the CPU release the board needs this long to come back on the bus
// with its application firmware.
inline constexpr std::uint32_t kFirmwareStartPauseMs = 2000;
inline constexpr std::size_t kEepromChunkSize = 4096;

inline constexpr std::uint8_t kRequestTypeVendorOut = 0x40;
inline constexpr std::uint8_t kRequestTypeVendorIn = 0xC0;
inline constexpr std::uint8_t kFirmwareLoadRequest = 0xA0;  // the chip's internal RAM write
inline constexpr std::uint8_t kEepromLargeRequest = 0xA9;   // served by the helper firmware
inline constexpr std::uint8_t kEepromSmallRequest = 0xA2;
inline constexpr std::uint16_t kCpucsAddress = 0xE600;  // bit 0 holds the 8051 in reset

// The file's bytes and length, shared by the steps of one download.
struct FirmwareImage {
  std::vector<std::uint8_t> buffer;  // kFirmwareImageLimit bytes
  std::uint16_t length = 0;
};

// The file the EEPROM path writes; default "zel_usb.iic".
std::string &EepromImagePath();

// The CPUCS request with the one data byte hold (1 = reset, 0 = run); its
// result is not looked at.
void SetCpuReset(ZelUsbDevice &usb, std::uint8_t hold);

// RAM download of the boot image: true when every chunk was written and the
// CPU released. An image that breaks a limit is refused before any request.
bool LoadRamFirmware(ZelUsbDevice &usb);
bool DownloadRamFirmware(ZelUsbDevice &usb);
// Mode 0: the RAM download, then the pause; any other mode: false at once.
bool DownloadFirmwareAndWait(ZelUsbDevice &usb, std::uint8_t mode);

// EEPROM path: helper firmware into RAM, the image file into the EEPROM,
// then read back and compared. True only when all three steps succeeded.
bool ProgramEepromFirmware(ZelUsbDevice &usb);
// Accepts only the name "VendAX": parses the helper lines into image.buffer
// and loads them with the CPU held in reset (chunk results not looked at).
bool LoadHelperFirmware(ZelUsbDevice &usb, const std::string &name, FirmwareImage &image);
bool WriteEepromImage(ZelUsbDevice &usb, FirmwareImage &image);
bool VerifyEepromImage(ZelUsbDevice &usb, const FirmwareImage &image);

}  // namespace zel
