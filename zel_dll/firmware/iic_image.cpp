/*
 * Reads a boot image file into a fixed 65,535-byte buffer, unpacks its records into a RAM image
 * indexed by address, and walks the loaded range in chunks for a caller-supplied writer.
 * UnpackIicImage reports the lowest and highest loaded addresses, which ForEachRamChunk then takes
 * as its start and end, so the parse must succeed before the walk. Every buffer starts as 0xFF.
 */
#include "firmware/iic_image.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace zel {

RamImage blankRamImage() {
  return RamImage(kFirmwareImageLimit, 0xFF);
}

// The final return covers a value outside the listed enumerators.
const char *imageErrorText(ImageError error) {
  switch (error) {
    case ImageError::None:
      return "no error";
    case ImageError::ShortHeader:
      return "the file ends inside its header";
    case ImageError::TruncatedRecord:
      return "the file ends inside a record header";
    case ImageError::RecordPastFile:
      return "a record runs past the end of the file";
    case ImageError::AddressOverLimit:
      return kAddressOverLimitText;
    case ImageError::NoEndRecord:
      return "the image has no end record";
  }
  return "unknown error";
}

// Example: bytes 0x01 0x20 at offset with n = 2 become 0x20 0x01, and the result is 0x20 | 0x01 <<
// 8 = 0x0120.
std::uint16_t ReverseBytes(std::uint8_t *buffer, std::size_t offset, std::size_t n) {
  std::reverse(buffer + offset, buffer + offset + n);
  std::uint16_t value = buffer[offset];
  if (n > 1) value |= static_cast<std::uint16_t>(buffer[offset + 1] << 8);
  return value;
}

bool LoadFirmwareFile(const std::string &name, std::vector<std::uint8_t> &buffer,
                      std::uint16_t &length) {
  // The buffer is reset before any check, so it is 0xFF-filled even when false is returned; length
  // is set only on success.
  buffer.assign(kFirmwareImageLimit, 0xFF);
  if (name.empty()) return false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(name.c_str(), "rb"),
                                                        &std::fclose);
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file.get());
  if (size < 0 || static_cast<unsigned long>(size) > kFirmwareImageLimit ||
      std::fseek(file.get(), 0, SEEK_SET) != 0) {
    return false;
  }
  length = static_cast<std::uint16_t>(size);
  // A short read (the file shrank, or an I/O error) leaves the rest at 0xFF,
  // which no valid record survives.
  const std::size_t got = std::fread(buffer.data(), 1, length, file.get());
  if (got < length)
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got), buffer.begin() + length, 0xFF);
  return true;
}

ImageError UnpackIicImage(const std::uint8_t *file, std::size_t fileLength, RamImage &ram,
                          std::uint32_t &end, std::uint32_t &start) {
  end = 0;
  start = kFirmwareImageLimit;
  ram.assign(kFirmwareImageLimit, 0xFF);
  // Bytes past the limit are ignored, so no offset below can run beyond the buffer.
  fileLength = std::min(fileLength, kFirmwareImageLimit);
  if (fileLength < kIicHeaderSize) return ImageError::ShortHeader;

  std::size_t offset = kIicHeaderSize;
  for (;;) {
    if (offset >= fileLength) return ImageError::NoEndRecord;
    if (fileLength - offset < kIicRecordHeaderSize) return ImageError::TruncatedRecord;
    std::uint8_t header[kIicRecordHeaderSize];
    // The header is copied out because ReverseBytes reverses in place and the file is read-only.
    std::copy(file + offset, file + offset + kIicRecordHeaderSize, header);
    const std::uint16_t length = ReverseBytes(header, 0, 2);
    const std::uint16_t address = ReverseBytes(header, 2, 2);
    // The end record is recognized before any bounds check, so its address word and the bytes
    // after it are never read.
    if (length == kIicEndRecordLength) return ImageError::None;  // releases the CPU: not loaded

    const std::size_t data = offset + kIicRecordHeaderSize;
    if (length > fileLength - data) return ImageError::RecordPastFile;
    if (std::size_t{address} + length > kFirmwareImageLimit) return ImageError::AddressOverLimit;
    std::copy(file + data, file + data + length, ram.begin() + address);
    end = std::max<std::uint32_t>(end, std::uint32_t{address} + length);
    start = std::min<std::uint32_t>(start, address);
    offset = data + length;
  }
}

bool ForEachRamChunk(const RamImage &ram, std::uint32_t start, std::uint32_t end,
                     std::size_t chunkSize, const ChunkWriter &write) {
  // A zero chunk size would never advance the loop, so it is refused.
  if (chunkSize == 0) return false;
  end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(ram.size()));
  // Example: start 0, end 0x1100, chunk 2048 gives writes of 2048 bytes at 0x0000 and 0x0800 and
  // of 256 bytes at 0x1000.
  for (std::uint32_t a = start; a < end; a += static_cast<std::uint32_t>(chunkSize)) {
    const std::size_t length = std::min<std::size_t>(chunkSize, end - a);
    if (!write(static_cast<std::uint16_t>(a), ram.data() + a, length)) return false;
  }
  return true;
}

}  // namespace zel
