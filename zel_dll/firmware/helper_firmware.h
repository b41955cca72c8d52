// The helper firmware "VendAX" of the EEPROM path: its Intel HEX lines, held
// in the library as constants (built from vendax.c by build-vendax), and the
// library-wide line list the EEPROM path parses.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zel {

inline constexpr char kHelperFirmwareName[] = "VendAX";

// The constant lines, end-of-file record last.
const char *const *helperFirmwareHex(std::size_t &count);

// The library-wide list; lives from library load to unload. The EEPROM path
// runs one download at a time per process, as the loader's buffers do.
std::vector<std::string> &HelperFirmwareLines();

// Appends the constant lines to HelperFirmwareLines() (without clearing it).
void BuildHelperFirmwareTable();

}  // namespace zel
