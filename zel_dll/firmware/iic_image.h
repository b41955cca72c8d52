// The firmware boot image of the EZ-USB FX2 (the chip maker's C2 load layout)
// as the RAM loader reads it: an 8-byte header it skips, then records of
// {length, address} (big-endian) and data, ended by the record whose length
// word is 0x8001. Parsing is kept apart from the USB writes: the records go
// into a RAM image, and the range that was loaded is handed out in chunks to
// whatever writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zel {

// Size of the file and RAM buffers, the largest accepted file, and the bound
// of every record's address + length.
inline constexpr std::size_t kFirmwareImageLimit = 65535;
inline constexpr std::size_t kIicHeaderSize = 8;
inline constexpr std::size_t kIicRecordHeaderSize = 4;
inline constexpr std::uint16_t kIicEndRecordLength = 0x8001;
inline constexpr std::size_t kRamChunkSize = 2048;
// What is wrong when data does not fit: the image's addresses are 0 to
// kFirmwareImageLimit - 1.
inline constexpr char kAddressOverLimitText[] =
    "data runs past address 0xfffe, the highest a boot image can load";

// Indexed by microcontroller address; 0xFF where nothing was loaded.
using RamImage = std::vector<std::uint8_t>;
RamImage blankRamImage();

enum class ImageError {
  None,
  ShortHeader,       // the file ends inside the 8-byte header
  TruncatedRecord,   // the file ends inside a record's length/address words
  RecordPastFile,    // a record's data runs past the end of the file
  AddressOverLimit,  // address + length above 65,535
  NoEndRecord,       // the records end without the end record
};
const char *imageErrorText(ImageError error);

// Reverses n bytes of buffer at offset in place and returns the first two of
// them afterwards as a little-endian value (with n = 2: reads a big-endian
// word).
std::uint16_t ReverseBytes(std::uint8_t *buffer, std::size_t offset, std::size_t n);

// Reads the file `name` into buffer (kFirmwareImageLimit bytes, preset to
// 0xFF here) and its length into length. False for an empty name, a file that
// cannot be opened or is not a regular file, or one longer than
// kFirmwareImageLimit.
bool LoadFirmwareFile(const std::string &name, std::vector<std::uint8_t> &buffer,
                      std::uint16_t &length);

// Loads the records of the file's first fileLength bytes into ram (reset to
// 0xFF first); end gets the highest record end (exclusive), start the lowest
// record address (0 and 65,535 when no record holds data). Every record is
// checked against the file and the RAM image before it is copied; an image
// that breaks a limit gives its error and must not be sent.
ImageError UnpackIicImage(const std::uint8_t *file, std::size_t fileLength, RamImage &ram,
                          std::uint32_t &end, std::uint32_t &start);

// Receives one chunk: its RAM address and bytes. False stops the walk.
using ChunkWriter =
    std::function<bool(std::uint16_t address, const std::uint8_t *bytes, std::size_t length)>;

// Hands the RAM image's bytes start to end - 1 to write in chunks of at most
// chunkSize bytes, in address order; true when every chunk was written.
bool ForEachRamChunk(const RamImage &ram, std::uint32_t start, std::uint32_t end,
                     std::size_t chunkSize, const ChunkWriter &write);

}  // namespace zel
