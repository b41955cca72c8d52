// What a simulated board looks like on the bus and which board it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// USB ids of the simulated boards; the library's default id list matches them.
inline constexpr std::uint16_t kCypressVendorId = 0x04B4;
inline constexpr std::uint16_t kBlankFx2ProductId = 0x8613;
inline constexpr std::uint16_t kApplicationProductId = 0x1004;

// Endpoint attributes (bmAttributes transfer type).
inline constexpr std::uint8_t kEndpointControl = 0;
inline constexpr std::uint8_t kEndpointBulk = 2;
inline constexpr std::uint8_t kEndpointInterrupt = 3;

struct EndpointConfig {
  std::uint8_t address;
  std::uint8_t attributes;
  std::uint16_t maxPacketSize;
};

// Identity as the host sees it after enumeration.
struct UsbIdentity {
  std::uint16_t vendorId = kCypressVendorId;
  std::uint16_t productId = kBlankFx2ProductId;
  std::string product;                    // product string descriptor; empty: none
  std::u16string manufacturer;            // manufacturer string descriptor; empty: none
  std::uint8_t interfaces = 1;            // interfaces of the active configuration
  std::uint8_t altSetting = 0;            // alternate setting of the selected interface
  std::vector<EndpointConfig> endpoints;  // of the selected interface, control excluded
};

struct BoardConfig {
  UsbIdentity usb;
  std::uint32_t dmdType = 1;       // value the board reports for its DMD (255: none)
  std::uint32_t memoryMiB = 2048;  // size of the board memory (a 2 GB module)
  bool extensions = true;          // install the registered board models

  // A bare EZ-USB FX2 without firmware: no strings, no endpoints but control.
  static BoardConfig blank();
  // A board running its application firmware.
  static BoardConfig programmed();
};

// The application firmware's identity; also what a blank board becomes after
// its firmware was loaded.
UsbIdentity applicationIdentity();
inline constexpr char kApplicationProduct[] = "ZEL4.0 DMD Controller";
inline constexpr char16_t kApplicationManufacturer[] = u"FW4.0.3 2016-05";

// Parses the ZEL_SIM_BOARD syntax: boards separated by ';', each a list of
// comma-separated items:
//   blank | programmed        firmware state (default programmed)
//   dmd=1|2|3|none            DMD the board reports (default 1)
//   mem=<MiB>                 board memory size (default 2048)
//   interfaces=<n>            interfaces of the active configuration (default 1)
//   version=<text>            manufacturer string of a programmed board
// "none" or an empty text gives no board. Unknown items and bad values
// (dmd=9) are ignored; `errors` gets one "'<item>' ignored, <why>" for each,
// separated by "; ".
std::vector<BoardConfig> parseBoardList(const std::string &text, std::string *errors = nullptr);

}  // namespace sim
