/*
 * Checks the helper firmware's Intel HEX table three ways. First, rebuilding the firmware source
 * with its build script must reproduce the committed files and the compiled-in table byte for
 * byte. Second, the table must parse as HEX records that fit below 0x3C00. Third, the shared line
 * vector that BuildHelperFirmwareTable appends to must parse to the same RAM image after one build
 * and after two. The last test empties that shared vector before and after it runs, so other tests
 * see it empty.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/helper_firmware.h"
#include "firmware/intel_hex.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode so line endings are compared exactly. A missing file yields
// an empty string, which then fails the comparison instead of throwing.
std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Copies the compiled-in table, a count plus an array of C strings, into owned strings so tests
// can compare and join them.
std::vector<std::string> tableLines() {
  std::size_t count = 0;
  const char *const *lines = helperFirmwareHex(count);
  return {lines, lines + count};
}

// The committed table must be exactly what the firmware source builds to.
TEST(HelperFirmware, TableIsWhatSdccBuildsFromTheSource) {
  const fs::path out = fs::absolute("vendax-rebuild");
  // Output from an earlier run is removed first, so stale files cannot make a failed build look
  // like a match.
  fs::remove_all(out);
  fs::create_directories(out);
  // Both paths are wrapped in single quotes so a space in either survives the shell.
  const std::string command =
      std::string("'") + FIRMWARE_SOURCE_DIR + "/build-vendax' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (is sdcc installed?)";

  const fs::path source(FIRMWARE_SOURCE_DIR);
  EXPECT_EQ(readFile(out / "vendax_hex.inc"), readFile(source / "vendax_hex.inc"))
      << "run zel_dll/firmware/build-vendax and commit its output";
  EXPECT_EQ(readFile(out / "vendax.hex"), readFile(source / "vendax.hex"));

  std::string hex;
  // Joining each table line with a trailing newline must give exactly the text of the freshly
  // built .hex file, so the table cannot drift from the source.
  for (const std::string &line : tableLines()) hex += line + "\n";
  EXPECT_EQ(hex, readFile(out / "vendax.hex"));
}

TEST(HelperFirmware, TableIsValidIntelHexForTheChipsRam) {
  const std::vector<std::string> lines = tableLines();
  ASSERT_FALSE(lines.empty());
  // The table must close with the Intel HEX end-of-file record.
  EXPECT_EQ(lines.back(), ":00000001FF");
  std::string hex;
  for (const std::string &line : lines) hex += line + "\n";
  std::vector<HexRecord> records;
  std::string error;
  ASSERT_TRUE(ReadIntelHex(hex, records, error)) << error;
  // The parser returns one record per line except the end-of-file record, so any line it skips or
  // merges shows up here.
  EXPECT_EQ(records.size(), lines.size() - 1);
  for (const HexRecord &r : records) {
    EXPECT_LE(r.data.size(), 16u);
    // For example, a 16-byte record at 0x3BF0 ends exactly at 0x3C00 and passes, while one at
    // 0x3BF1 fails.
    EXPECT_LE(r.address + r.data.size(), 0x3C00u);  // inside the code RAM
  }
}

TEST(HelperFirmware, TableParsesTheSameEachTimeItIsAppended) {
  std::vector<std::string> &lines = HelperFirmwareLines();
  // The vector is shared state that BuildHelperFirmwareTable appends to, so it is emptied first to
  // make `once` the size of a single build.
  lines.clear();
  BuildHelperFirmwareTable();
  const std::size_t once = lines.size();
  RamImage first, second;
  std::uint32_t end1 = 0, start1 = 0, end2 = 0, start2 = 0;
  ASSERT_TRUE(ParseHexRecords(lines, first, end1, start1));
  // ParseHexRecords edits the vector it parses: after the call, the end-of-file record is gone.
  EXPECT_EQ(lines.size(), once - 1);  // the end-of-file record is dropped

  BuildHelperFirmwareTable();
  // The second build appends a full table behind the once - 1 remaining lines. The records of the
  // first build are then written again at the same addresses, and only the final end-of-file
  // record ends the parse.
  EXPECT_EQ(lines.size(), 2 * once - 1);
  ASSERT_TRUE(ParseHexRecords(lines, second, end2, start2));
  EXPECT_EQ(start1, 0u);
  EXPECT_GT(end1, 0x100u);
  EXPECT_EQ(start2, start1);
  EXPECT_EQ(end2, end1);
  // Records that repeat must overwrite, not accumulate or shift, so both images are identical.
  EXPECT_EQ(first, second);
  // Leaves the shared vector empty for whatever runs next.
  lines.clear();
}

}  // namespace
}  // namespace zel
