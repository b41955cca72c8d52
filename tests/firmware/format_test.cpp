/*
 * Checks the firmware boot-image code end to end: UnpackIicImage reads a header-plus-records image
 * into a RAM image, ForEachRamChunk walks a RAM range in chunks, LoadFirmwareFile reads a raw
 * file, and the Intel HEX functions parse text into records or a RAM image. BuildC2Image turns HEX
 * records back into an image, and several tests feed that image straight to UnpackIicImage so
 * writer and reader are checked against each other. The helpers build images byte by byte, so each
 * test states its input exactly. The later tests run the hex2iic tool through the shell and check
 * its exit status, output file, standard output and standard error; they create and reuse files in
 * the working directory.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/boot_image.h"
#include "firmware/iic_image.h"
#include "firmware/intel_hex.h"

namespace zel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An image: 8 header bytes, then the given record bytes.
Bytes iic(Bytes records) {
  Bytes file(8 + records.size());
  // These are the same eight bytes hex2iic writes when given no id options, as the header test
  // further down expects.
  const std::uint8_t header[8] = {0xC2, 0xB4, 0x04, 0x13, 0x86, 0x00, 0x00, 0x00};
  std::copy(std::begin(header), std::end(header), file.begin());
  std::copy(records.begin(), records.end(), file.begin() + 8);
  return file;
}

// Builds one record: a big-endian 16-bit data length, a big-endian 16-bit load address, then the
// data. For example, record(0x0200, {7}) gives 00 01 02 00 07.
Bytes record(std::uint16_t address, const Bytes &data) {
  Bytes r(4 + data.size());
  r[0] = static_cast<std::uint8_t>(data.size() >> 8);
  r[1] = static_cast<std::uint8_t>(data.size());
  r[2] = static_cast<std::uint8_t>(address >> 8);
  r[3] = static_cast<std::uint8_t>(address);
  std::copy(data.begin(), data.end(), r.begin() + 4);
  return r;
}

// Concatenates two byte vectors so that images can be written as sums of records; a is taken by
// value, so the left operand is never changed.
Bytes operator+(Bytes a, const Bytes &b) {
  const std::size_t at = a.size();
  a.resize(at + b.size());
  // The offset is cast to long because iterator arithmetic takes a signed difference.
  std::copy(b.begin(), b.end(), a.begin() + static_cast<long>(at));
  return a;
}

// The end record: the top bit of its length word marks it as last, with one data byte for address
// 0xE600. The first test shows that byte is not loaded into the RAM image.
const Bytes kEnd{0x80, 0x01, 0xE6, 0x00, 0x00};

// error is the only field a failing unpack has to set; ram, start and end are read only when it is
// ImageError::None.
struct Unpacked {
  ImageError error;
  RamImage ram;
  std::uint32_t start;
  std::uint32_t end;
};

Unpacked unpack(const Bytes &file) {
  Unpacked u{};
  // UnpackIicImage takes end before start, the reverse of the field order here, so swapping these
  // two arguments would silently swap the expectations below.
  u.error = UnpackIicImage(file.data(), file.size(), u.ram, u.end, u.start);
  return u;
}

// start is the lowest loaded address and end is one past the highest: four bytes at 0 give start 0
// and end 4. Bytes that no record writes stay 0xFF.
TEST(UnpackIicImage, LoadsTheRecordAndSkipsTheEndRecord) {
  const Unpacked u = unpack(iic(Bytes{0x00, 0x04, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04} + kEnd));
  ASSERT_EQ(u.error, ImageError::None);
  EXPECT_EQ(u.start, 0u);
  EXPECT_EQ(u.end, 4u);
  EXPECT_EQ(Bytes(u.ram.begin(), u.ram.begin() + 5), (Bytes{1, 2, 3, 4, 0xFF}));
  EXPECT_EQ(u.ram.size(), kFirmwareImageLimit);
  EXPECT_EQ(u.ram[0xE600], 0xFF);  // the end record's byte is not loaded
}

TEST(UnpackIicImage, EndRecordAloneLoadsNothing) {
  const Unpacked u = unpack(iic(kEnd));
  ASSERT_EQ(u.error, ImageError::None);
  // With nothing loaded, start stays at 65535 and end at 0, so a caller can tell an empty image by
  // start > end.
  EXPECT_EQ(u.start, 65535u);
  EXPECT_EQ(u.end, 0u);
}

// Records need not come in address order: the record at 0x0200 comes first, yet start is 0 and end
// is 0x200 + 0x100 = 0x300.
TEST(UnpackIicImage, GapsBetweenRecordsStayErased) {
  const Unpacked u =
      unpack(iic(record(0x0200, Bytes(0x100, 0x22)) + record(0x0000, Bytes(0x100, 0x11)) + kEnd));
  ASSERT_EQ(u.error, ImageError::None);
  EXPECT_EQ(u.start, 0u);
  EXPECT_EQ(u.end, 0x300u);
  EXPECT_EQ(u.ram[0x0FF], 0x11);
  EXPECT_EQ(u.ram[0x100], 0xFF);
  EXPECT_EQ(u.ram[0x1FF], 0xFF);
  EXPECT_EQ(u.ram[0x200], 0x22);
}

TEST(UnpackIicImage, RecordEndingExactlyAtTheLimitIsAccepted) {
  // Two bytes at 0xFFFD fill 0xFFFD and 0xFFFE, so end is 0xFFFF; 0xFFFE is the highest address a
  // record may write.
  const Unpacked u = unpack(iic(record(0xFFFD, {7, 8}) + kEnd));
  ASSERT_EQ(u.error, ImageError::None);
  EXPECT_EQ(u.end, 65535u);
  EXPECT_EQ(u.ram[65534], 8);
}

// name becomes the parameterised test's name, so it must be a valid test-name identifier and
// unique among the cases.
struct BadImage {
  const char *name;
  Bytes file;
  ImageError error;
};

class UnpackIicImageRefuses : public testing::TestWithParam<BadImage> {};

TEST_P(UnpackIicImageRefuses, BeforeTouchingAnythingOutside) {
  const BadImage &bad = GetParam();
  // The file sits in a buffer of exactly its size, so any read past it is
  // caught by the address sanitizer.
  const Unpacked u = unpack(bad.file);
  EXPECT_EQ(u.error, bad.error) << imageErrorText(u.error);
}

// A record at 0xFFFE with two bytes would end at 0x10000, past the limit. In the last case the
// good first record shows the check is made on every record, not just the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackIicImageRefuses,
    testing::Values(
        BadImage{"Empty", {}, ImageError::ShortHeader},
        BadImage{"HalfHeader", {0xC2, 0xB4, 0x04}, ImageError::ShortHeader},
        BadImage{"HeaderOnly", iic({}), ImageError::NoEndRecord},
        BadImage{"NoEndRecord", iic(record(0, {1, 2})), ImageError::NoEndRecord},
        BadImage{"TruncatedRecordHeader", iic(record(0, {1}) + Bytes{0x00, 0x02, 0x00}),
                 ImageError::TruncatedRecord},
        BadImage{"TruncatedEndRecord", iic(Bytes{0x80, 0x01, 0xE6}), ImageError::TruncatedRecord},
        BadImage{"DataPastFile", iic(Bytes{0x00, 0x08, 0x00, 0x00, 1, 2, 3}),
                 ImageError::RecordPastFile},
        BadImage{"LastFlagWithLength", iic(Bytes{0x80, 0x05, 0x00, 0x00, 1, 2, 3, 4, 5}),
                 ImageError::RecordPastFile},
        BadImage{"AboveLimit", iic(record(0xFFFE, {1, 2}) + kEnd), ImageError::AddressOverLimit},
        BadImage{"AboveLimitAfterGoodRecord",
                 iic(record(0x0100, {1}) + record(0xFF00, Bytes(0x100, 3)) + kEnd),
                 ImageError::AddressOverLimit}),
    [](const testing::TestParamInfo<BadImage> &info) { return std::string(info.param.name); });

// 0x1801 is 6145 bytes, that is three whole 2048-byte chunks of kRamChunkSize plus one byte left
// over, which comes as a final chunk of length 1.
TEST(ForEachRamChunk, SplitsTheRangeIntoWholeChunksAndARest) {
  const RamImage ram = blankRamImage();
  std::vector<std::pair<std::uint16_t, std::size_t>> chunks;
  EXPECT_TRUE(ForEachRamChunk(ram, 0, 0x1801, kRamChunkSize,
                              [&](std::uint16_t a, const std::uint8_t *, std::size_t n) {
                                chunks.emplace_back(a, n);
                                return true;
                              }));
  const std::vector<std::pair<std::uint16_t, std::size_t>> expected{
      {0x0000, 2048}, {0x0800, 2048}, {0x1000, 2048}, {0x1800, 1}};
  EXPECT_EQ(chunks, expected);
}

TEST(ForEachRamChunk, ReachesTheTopOfTheImageAndStopsAtTheFirstFailure) {
  RamImage ram = blankRamImage();
  ram[65534] = 0x5A;
  std::vector<std::uint16_t> addresses;
  std::uint8_t last = 0;
  // From 0xF000 to 65535 the second chunk is 65535 - 0xF800 = 2047 bytes, so its last byte is
  // ram[65534]: the walk reaches the top of the image without going past it.
  EXPECT_TRUE(ForEachRamChunk(ram, 0xF000, 65535, kRamChunkSize,
                              [&](std::uint16_t a, const std::uint8_t *bytes, std::size_t n) {
                                addresses.push_back(a);
                                last = bytes[n - 1];
                                return true;
                              }));
  EXPECT_EQ(addresses, (std::vector<std::uint16_t>{0xF000, 0xF800}));
  EXPECT_EQ(last, 0x5A);

  int calls = 0;
  // The callback returns true on the first call and false on the second; ForEachRamChunk must stop
  // there and return false even though 0x3000 holds six chunks.
  EXPECT_FALSE(ForEachRamChunk(
      ram, 0, 0x3000, kRamChunkSize,
      [&](std::uint16_t, const std::uint8_t *, std::size_t) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

// Each test writes its files into the working directory; buffer and length are reused across calls
// to check that each load replaces the previous result.
class LoadFirmwareFileTest : public testing::Test {
 protected:
  void write(const std::string &name, std::size_t size) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    // Every byte is 0x42, so a loaded byte can be told apart from the 0xFF padding after the
    // file's length.
    const std::string bytes(size, '\x42');
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::uint8_t> buffer;
  std::uint16_t length = 0;
};

TEST_F(LoadFirmwareFileTest, AcceptsUpToTheLimit) {
  write("limit.iic", 65535);
  ASSERT_TRUE(LoadFirmwareFile("limit.iic", buffer, length));
  EXPECT_EQ(length, 65535);
  EXPECT_EQ(buffer.size(), kFirmwareImageLimit);
  EXPECT_EQ(buffer[65534], 0x42);

  write("small.iic", 3);
  ASSERT_TRUE(LoadFirmwareFile("small.iic", buffer, length));
  EXPECT_EQ(length, 3);
  EXPECT_EQ(buffer[2], 0x42);
  // The buffer is still kFirmwareImageLimit long after the 65535-byte load, and bytes past a
  // shorter file read as 0xFF.
  EXPECT_EQ(buffer[3], 0xFF);
}

// Refused: a file one byte over 65535, an empty name, a file that does not exist, and a directory.
TEST_F(LoadFirmwareFileTest, RefusesWhatIsNoImageFile) {
  write("over.iic", 65536);
  EXPECT_FALSE(LoadFirmwareFile("over.iic", buffer, length));
  EXPECT_FALSE(LoadFirmwareFile("", buffer, length));
  EXPECT_FALSE(LoadFirmwareFile("missing.iic", buffer, length));
  EXPECT_FALSE(LoadFirmwareFile(".", buffer, length));
}

TEST(HexToInt, ReadsHexadecimalText) {
  // Parsing takes an optional 0x or 0X prefix, either letter case, and stops at the first non-hex
  // character, so "12g4" reads as 0x12. Empty text and a bare "0x" both give 0.
  const std::pair<const char *, std::uint32_t> cases[] = {{"0x1F", 31},
                                                          {"1F", 31},
                                                          {"1f", 31},
                                                          {"0X1f", 31},
                                                          {"0010", 16},
                                                          {"0", 0},
                                                          {"", 0},
                                                          {"0x", 0},
                                                          {"ffffffff", 0xFFFFFFFFu},
                                                          {"0xE600", 0xE600},
                                                          {"12g4", 0x12}};
  for (const auto &[text, value] : cases) EXPECT_EQ(HexToInt(text), value) << text;
}

TEST(ParseHexRecords, LoadsDataRecordsAndDropsTheOthersFromTheList) {
  // The first record puts 02 00 0A at 0 and the second AA BB at 0x0A, so end is 0x0C. The blank
  // line stays in the list; only the end-of-file record is removed.
  std::vector<std::string> lines{":0300000002000AF1", "", ":02000A00AABB8F", ":00000001FF"};
  RamImage image;
  std::uint32_t end = 0, start = 0;
  ASSERT_TRUE(ParseHexRecords(lines, image, end, start));
  EXPECT_EQ(lines.size(), 3u);  // the end-of-file record is gone from the list
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 0x0Cu);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 0x0D),
            (Bytes{0x02, 0x00, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0xBB, 0xFF}));
}

// Each bad line follows a valid one-byte record, so the refusal comes from the bad line and not
// from an empty list.
TEST(ParseHexRecords, RefusesLinesThatAreNoWholeRecord) {
  const char *const bad[] = {
      ":02FFFE0001027E",  // ends above 65,535
      ":01FFFF00AA57",    // address 65,535
      ":0400000001",      // shorter than its byte count
      ":02000000G1G2AA",  // not hexadecimal
      "020000000102FB",   // no colon
      ":0200",            // too short to read
  };
  for (const char *line : bad) {
    std::vector<std::string> lines{":0100000055AA", line};
    RamImage image;
    std::uint32_t end = 0, start = 0;
    EXPECT_FALSE(ParseHexRecords(lines, image, end, start)) << line;
  }
}

TEST(ReadIntelHex, ReadsRecordsUntilTheEndOfFile) {
  std::vector<HexRecord> records;
  std::string error;
  // This input has CRLF endings, a blank line and an extended address record with a zero upper
  // address, and text after the end-of-file record is not read. Only the data record at 0x10 comes
  // back.
  ASSERT_TRUE(ReadIntelHex(":020000040000FA\r\n:0300100002000AE1\r\n\r\n:00000001FF\r\n:01",
                           records, error))
      << error;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].address, 0x10);
  EXPECT_EQ(records[0].data, (Bytes{0x02, 0x00, 0x0A}));
}

TEST(ReadIntelHex, RefusesBrokenFiles) {
  // Each message is matched as a substring of the error text, except the full line-1 message,
  // which must match the wording hex2iic prints below.
  const std::pair<const char *, const char *> cases[] = {
      {":0300000002000AF2\n:00000001FF\n", "checksum"},
      {":0300000002000AF1\n", "end-of-file"},
      {":0400000002000AF0\n:00000001FF\n", "byte count"},
      {":020000040001F9\n:00000001FF\n", "64 KiB"},
      {":02FFFF000102FD\n:00000001FF\n",
       "line 1: data runs past address 0xfffe, the highest a boot image can load"},
      {"0300000002000AF1\n", "':'"},
      {":0300000002000AF\n", "hex digits"},
      {":0000000AF6\n", "record type"},
  };
  for (const auto &[text, message] : cases) {
    std::vector<HexRecord> records;
    std::string error;
    EXPECT_FALSE(ReadIntelHex(text, records, error)) << text;
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
}

// The header is the marker byte 0xC2 followed by vendor, product and device ids, each
// little-endian, then the config byte.
TEST(BuildC2Image, WritesHeaderRecordsAndTheCpuRelease) {
  C2Header header;
  header.vendorId = 0x1234;
  header.productId = 0x5678;
  header.deviceId = 0x9ABC;
  header.config = 0x40;
  // Two adjacent records merge; a gap starts a new record; runs longer than
  // the chip's record limit are split.
  const std::vector<HexRecord> records{
      {0x0002, {3, 4}}, {0x0000, {1, 2}}, {0x0010, {9}}, {0x1000, Bytes(1024 + 5, 0xEE)}};
  Bytes image;
  std::string error;
  ASSERT_TRUE(BuildC2Image(records, header, image, error)) << error;
  // After the eight header bytes come 00 04 00 00 and bytes 1 to 4, then 00 01 00 10 and 9, then
  // the first piece of the long run: length 0x03FF (1023) at 0x1000.
  const Bytes expectedStart{0xC2, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0x40, 0x00,
                            0x04, 0x00, 0x00, 1,    2,    3,    4,    0x00, 0x01,
                            0x00, 0x10, 9,    0x03, 0xFF, 0x10, 0x00};
  ASSERT_GT(image.size(), expectedStart.size());
  EXPECT_EQ(Bytes(image.begin(), image.begin() + static_cast<long>(expectedStart.size())),
            expectedStart);
  // The second piece begins after the 1023 bytes of the first: length 6 at 0x1000 + 1023 = 0x13FF,
  // and 1023 + 6 gives the full 1029 bytes.
  const std::size_t second = expectedStart.size() + 1023;
  EXPECT_EQ(Bytes(image.begin() + static_cast<long>(second),
                  image.begin() + static_cast<long>(second) + 4),
            (Bytes{0x00, 0x06, 0x13, 0xFF}));
  EXPECT_EQ(Bytes(image.end() - 5, image.end()), kEnd);

  // What the loader reads back is what the records held.
  const Unpacked u = unpack(image);
  ASSERT_EQ(u.error, ImageError::None);
  EXPECT_EQ(u.start, 0u);
  EXPECT_EQ(u.end, 0x1000u + 1029);
  EXPECT_EQ(Bytes(u.ram.begin(), u.ram.begin() + 5), (Bytes{1, 2, 3, 4, 0xFF}));
  EXPECT_EQ(u.ram[0x1000 + 1028], 0xEE);
}

TEST(BuildC2Image, RefusesConflictsAndOversizedImages) {
  Bytes image;
  std::string error;
  // Records may overlap only where they agree: here address 0x11 gets 2 from the first record and
  // 3 from the second.
  EXPECT_FALSE(BuildC2Image({{0x10, {1, 2}}, {0x11, {3}}}, C2Header{}, image, error));
  EXPECT_EQ(error, "two records give address 0x0011 different bytes");
  EXPECT_FALSE(
      BuildC2Image({{0x10, {1, 2}, 3}, {0x20, {4}, 4}, {0x11, {3}, 7}}, C2Header{}, image, error));
  EXPECT_EQ(error,
            "line 7: two records give address 0x0011 different bytes (the other is on line 3)");
  EXPECT_TRUE(BuildC2Image({{0x10, {1, 2}}, {0x11, {2}}}, C2Header{}, image, error)) << error;

  // Every other byte used: a record header for each byte makes it too big.
  std::vector<HexRecord> sparse;
  // Every other address gets its own one-byte record, so merging cannot help: 32767 records of 4
  // header bytes plus 1 data byte come to 163835 bytes, past what an image may hold.
  for (std::uint32_t a = 0; a < 65534; a += 2)
    sparse.push_back({static_cast<std::uint16_t>(a), {1}});
  EXPECT_FALSE(BuildC2Image(sparse, C2Header{}, image, error));
  EXPECT_NE(error.find("larger"), std::string::npos);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// Reads a whole file as bytes; a file that cannot be opened gives an empty string, which the tests
// then see as a missing or empty output.
std::string slurp(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Hex2Iic, TurnsAHexFileIntoABootImageTheLoaderReads) {
  std::ofstream("app.hex") << ":0300000002000AF1\n:02000A00AABB8F\n:00000001FF\n";
  // HEX2IIC is the tool's path; the single quotes keep the shell from splitting it at spaces.
  const std::string tool = std::string("'") + HEX2IIC + "'";
  ASSERT_EQ(std::system((tool + " --pid 0x1004 app.hex app.iic").c_str()), 0);
  const std::string file = slurp("app.iic");
  const Bytes image(file.begin(), file.end());
  ASSERT_GE(image.size(), 8u);
  // --pid 0x1004 appears as 04 10 at offsets 3 and 4, little-endian like the other ids.
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 5), (Bytes{0xC2, 0xB4, 0x04, 0x04, 0x10}));
  const Unpacked u = unpack(image);
  ASSERT_EQ(u.error, ImageError::None);
  EXPECT_EQ(u.start, 0u);
  EXPECT_EQ(u.end, 0x0Cu);
  EXPECT_EQ(u.ram[0x0A], 0xAA);

  std::ofstream("broken.hex") << ":0300000002000AF1\n";
  // The old broken.iic is removed first, so the check below shows the failed run left no file
  // rather than finding a leftover one.
  std::remove("broken.iic");
  EXPECT_NE(std::system((tool + " broken.hex broken.iic 2>/dev/null").c_str()), 0);
  EXPECT_FALSE(std::ifstream("broken.iic").good());
  // 70000 is past the 16-bit range of a product id, so the tool must refuse it.
  EXPECT_NE(std::system((tool + " --pid 70000 app.hex x.iic 2>/dev/null").c_str()), 0);
}

// The header's ids are read as lsusb and udev write them: hexadecimal, with
// or without 0x, in either case.
TEST(Hex2Iic, ReadsTheHeaderNumbersAsHexadecimal) {
  std::ofstream("app.hex") << ":0300000002000AF1\n:00000001FF\n";
  const std::string tool = std::string("'") + HEX2IIC + "'";
  const struct {
    const char *args;
    Bytes header;
  } cases[] = {
      {"", {0xC2, 0xB4, 0x04, 0x13, 0x86, 0x00, 0x00, 0x00}},
      {"--pid 1004", {0xC2, 0xB4, 0x04, 0x04, 0x10, 0x00, 0x00, 0x00}},
      {"--vid 04b4 --pid 0x1004 --did 00A1 --config 40",
       {0xC2, 0xB4, 0x04, 0x04, 0x10, 0xA1, 0x00, 0x40}},
      {"--vid 0XABCD --pid ffff --did 1 --config ff",
       {0xC2, 0xCD, 0xAB, 0xFF, 0xFF, 0x01, 0x00, 0xFF}},
  };
  for (const auto &c : cases) {
    // Removing the previous output makes each case's header come from its own run.
    std::remove("app.iic");
    ASSERT_EQ(std::system((tool + " " + c.args + " app.hex app.iic").c_str()), 0) << c.args;
    const std::string file = slurp("app.iic");
    ASSERT_GE(file.size(), 8u) << c.args;
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), c.header) << c.args;
  }
}

// Exit status, standard output and standard error of one hex2iic run.
struct ToolRun {
  int status;
  std::string out, err;
};

// The shell redirects both streams into files that are read back, so each run overwrites the
// previous run's captured text.
ToolRun runHex2Iic(const std::string &args) {
  const std::string command = std::string("'") + HEX2IIC + "' " + args + " >tool.out 2>tool.err";
  const int raw = std::system(command.c_str());
  // A tool killed by a signal has no exit code, so its status is reported as -1; the tests then
  // see it as a failure.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp("tool.out"), slurp("tool.err")};
}

TEST(Hex2Iic, SaysWhatIsWrong) {
  // create_directories does not fail when the folder already exists, so reruns in the same
  // directory work.
  std::filesystem::create_directories("folder.hex");
  const struct {
    const char *args;
    const char *error;
  } cases[] = {
      {"folder.hex out.iic", "folder.hex is a directory"},
      {"missing.hex out.iic", "missing.hex: No such file"},
  };
  for (const auto &c : cases) {
    const ToolRun run = runHex2Iic(c.args);
    EXPECT_NE(run.status, 0) << c.args;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.args << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << c.args;
  }

  // Each of these is the whole of standard error, no image is left and the
  // HEX files are as they were.
  const std::pair<const char *, const char *> inputs[] = {
      {"app.hex", ":0300000002000AF1\n:00000001FF\n"},
      {"empty.hex", ":020000040000FA\n:00000001FF\n"},
      {"top.hex", ":01FFFF00AA57\n:00000001FF\n"},  // one byte at 0xFFFF
      {"conflict.hex", ":020010000102EB\n:0100110003EB\n:00000001FF\n"},
  };
  for (const auto &[name, text] : inputs) std::ofstream(name) << text;
  // An earlier run may have left link.hex, and create_hard_link fails when the target exists. The
  // gone directory is removed so that writing into it fails.
  std::filesystem::remove("link.hex");
  std::filesystem::create_hard_link("app.hex", "link.hex");
  std::filesystem::remove_all("gone");
  const struct {
    const char *args;
    const char *output;
    const char *err;
  } whole[] = {
      {"--vid 04b4x app.hex out.iic", "out.iic",
       "hex2iic: --vid \"04b4x\": needs a hexadecimal number up to ffff, such as 04b4 or "
       "0x04b4\n"},
      {"--pid 10000 app.hex out.iic", "out.iic",
       "hex2iic: --pid \"10000\": needs a hexadecimal number up to ffff, such as 04b4 or "
       "0x04b4\n"},
      {"--config 0x100 app.hex out.iic", "out.iic",
       "hex2iic: --config \"0x100\": needs a hexadecimal number up to ff, such as 40 or 0x40\n"},
      {"app.hex out.iic --did", "out.iic", "hex2iic: --did needs a hexadecimal number\n"},
      {"empty.hex out.iic", "out.iic",
       "hex2iic: empty.hex: no data record, so the image would hold no code\n"},
      {"app.hex gone/out.iic", "gone/out.iic.part",
       "hex2iic: cannot write gone/out.iic: No such file or directory\n"},
      {"top.hex out.iic", "out.iic",
       "hex2iic: top.hex: line 1: data runs past address 0xfffe, the highest a boot image can "
       "load\n"},
      {"conflict.hex out.iic", "out.iic",
       "hex2iic: conflict.hex: line 2: two records give address 0x0011 different bytes (the "
       "other is on line 1)\n"},
      {"--bogus app.hex out.iic", "out.iic",
       "hex2iic: unknown option --bogus\nusage: hex2iic [--vid HEX] [--pid HEX] [--did HEX] "
       "[--config HEX] input.hex output.iic\n"},
      // The output is the input: by its name, another name, or a hard link.
      {"app.hex app.hex", "app.hex.part",
       "hex2iic: app.hex is the input file; name another output\n"},
      {"app.hex ./app.hex", "app.hex.part",
       "hex2iic: ./app.hex is the input file; name another output\n"},
      {"--pid 1004 app.hex link.hex", "link.hex.part",
       "hex2iic: link.hex is the input file; name another output\n"},
  };
  // For each case the output file and any .part file the tool would write first must be absent
  // afterwards, and every input, including the one reached through the hard link, must still hold
  // its original text.
  for (const auto &c : whole) {
    // Without this a leftover out.iic from an earlier test would make the existence check below
    // fail for the wrong reason.
    std::remove("out.iic");
    const ToolRun run = runHex2Iic(c.args);
    EXPECT_NE(run.status, 0) << c.args;
    EXPECT_EQ(run.err, c.err) << c.args;
    EXPECT_TRUE(run.out.empty()) << c.args;
    EXPECT_FALSE(std::filesystem::exists(c.output)) << c.args;
    for (const auto &[name, text] : inputs) EXPECT_EQ(slurp(name), text) << c.args << ": " << name;
  }

  // Help is not an error: it goes to standard output with exit status 0, and the usage line must
  // begin the text.
  const ToolRun help = runHex2Iic("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: hex2iic", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("hexadecimal, with or without 0x"), std::string::npos) << help.out;
  EXPECT_TRUE(help.err.empty()) << help.err;
}

}  // namespace
}  // namespace zel
