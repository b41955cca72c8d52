// What the adapter says of its steps. A step that prints a line and logs its
// twin finds both in one entry of the table below, so that the two are read,
// and changed, together. Texts that only go to standard output stay beside
// the code that prints them.
#pragma once

#include <cstdio>
#include <string>

namespace zel_adapter {

// One step's line on standard output and its twin, one INFO record of the
// running log. Both are printf formats; a null side is not written.
struct Report {
  // This is the standard-output text. With arguments it is the printf format; without them it is
  // printed literally through "%s".
  const char *out;
  // This is the log text. With arguments it is expanded by formatted before logRecord; without
  // them it is handed over as it stands.
  const char *log;
};

// The texts of a control-register bit: set and read back, each ok or failed.
struct ControlBitReports {
  // setControlBit reports set or setFailed after the control call, then read or readFailed after
  // the status inquiry. All four are reported with no arguments, so these texts carry no
  // conversions.
  Report set;
  Report setFailed;
  Report read;
  Report readFailed;
};

// clang-format off

// --- start-up and device open
inline constexpr Report kProgramStart{nullptr, "\n\n Program Start: \n\n "};
// This entry has fixed text on both sides and is reported with no arguments. As in many entries
// here, the two sides differ only in blank lines and spacing.
inline constexpr Report kSdkVersion{"\n\n SDK Version: 20131016 \n\n", "\n\n SDK Version: 20131016 \n\n "};
inline constexpr Report kLoadZelDevice{"\n\n  Load ZEL device success.\n\n", "\n\n  Load ZEL device success.\n\n"};
inline constexpr Report kLoadRawDevice{"\n\n  Load RAW device success.\n\n", "\n\n  Load RAW device success.\n\n"};
// These are the start, fail and success texts of the firmware download; none takes arguments.
inline constexpr Report kFirmwareStart{"\n  Start download Firmware :  \n", "\n\n  Start download Firmware :  \n\n"};
inline constexpr Report kFirmwareFailed{"\n  Download Firmware fail.\n\n", "\n\n  Download Firmware fail.\n\n"};
inline constexpr Report kFirmwareDone{"\n  Download Firmware success.\n\n", "\n\n  Download Firmware success.\n\n"};
inline constexpr Report kReloadFailed{"\n  ReLoad ZEL device fail.\n", "\n\n  ReLoad ZEL device fail.\n\n"};
inline constexpr Report kReloadDone{"\n  ReLoad ZEL device success.\n ", "\n\n  ReLoad ZEL device success.\n\n "};
// Standard output has the version's 15 characters written after its text.
inline constexpr Report kFirmwareVersion{"\n\n  Firmware Version:   ", "\n\n  Firmware Version:  %s \n "};
inline constexpr Report kFpgaVersionFailed{"\n  Get FPGA version fail.\n", "\n\n  Get FPGA version fail.\n"};
// The one argument is shown as hex on standard output and as unsigned decimal in the log, so 26
// prints as 1a and 26.
inline constexpr Report kFpgaVersion{"\n  Get FPGA version:  %x \n ", "\n\n  Get FPGA version: %u\n\n"};
inline constexpr Report kDmdTypeFailed{"\n\n  Get DMD type fail.\n", "\n\n  Get DMD type fail.\n"};
// There is one fixed text per DMD size (.95, .7 and .55), each with no arguments.
inline constexpr Report kDmdType095{"\n  Get DMD type : .95 \n ", "\n\n  Get DMD type : .95 \n\n "};
inline constexpr Report kDmdType07{"\n  Get DMD type : .7 \n ", "\n\n  Get DMD type : .7 \n\n"};
inline constexpr Report kDmdType055{"\n  Get DMD type : .55 \n ", "\n\n  Get DMD type : .55 \n\n"};
inline constexpr Report kDmdTypeUnknown{
    "\n Warning! Can't get DMD type, please check if it attached to the board. \n ",
    "\n\n Warning! Can't get DMD type, please check if it attached to the board. \n\n "};
// Standard output: size in GB (double), then MB (int); the log: MB alone.
inline constexpr Report kRamSize{" \n\n  RAM size :  %f GB  = %d MB \n ", " \n\n  RAM size : %d\n\n"};
inline constexpr Report kNoMemory{" \n\n  Can't find Memory on the board ! \n ", " \n\n  Can't find Memory on the board ! \n "};
// The four reset texts of the open path show only dashes and the outcome on standard output, so
// the device and DMD failures read the same there. Only the log side names which reset it was.
inline constexpr Report kOpenResetDeviceFailed{"\n\t\t ----- fail.\n", "\n\n  Reset device ----- fail . \n\n"};
inline constexpr Report kOpenResetDeviceDone{"\n\t\t ----- success.\n", "\n\n  Reset device ----- success. \n\n"};
inline constexpr Report kOpenResetDmdFailed{"\n\t\t ----- fail.\n", "\n\n  Reset dmd ----- fail . \n\n"};
inline constexpr Report kOpenResetDmdDone{"\n\t\t ----- success.\n", "\n\n  Reset dmd ----- success . \n\n"};
inline constexpr Report kDetached{"\n\n  Device unattached ! \n\n\n", "\n\n  Device unattached ! \n\n\n"};

// --- frame set-up and image download
inline constexpr Report kOpenFirst{"\n\n\n Please open the device first . \n", "\n\n\n Please open the device first . \n"};
// %d is used on both sides, so the count is passed as an int.
inline constexpr Report kFilesSelected{"\n  You have selected %d files \n ", "\n\n  You have selected %d files \n\n"};
inline constexpr Report kNoMemoryForImages{
    " \n\n  Can't find Memory on the board, wouldn't download image ! \n ",
    " \n\n  Can't find Memory on the board, wouldn't download image ! \n "};
inline constexpr Report kInitializeFailed{"\n  Initialize Device Fail .\n ", "\n  Initialize Device Fail .\n "};
inline constexpr Report kLetsStart{"\n\n\n\n Let's Start \n", "\n\n\n\n Let's Start \n\n"};
inline constexpr Report kNoImageFiles{
    "\n  Are you kidding? You havn't seleceted image files. \n",
    "\n  Are you kidding? You havn't seleceted image files. \n"};
inline constexpr Report kInitDevice{"\n\n  Init device \n", "\n\n  Init device \n\n"};
inline constexpr Report kNoDmd{
    "\n  There is NO DMD , it will does not continue ! \n",
    "\n  There is NO DMD , it will does not continue ! \n"};
// Standard output: the size as int, unsigned, KB and MB (doubles); the log:
// the int alone.
inline constexpr Report kBitFrameSize{
    "\n  BitFrameSize is 0D%d Bytes = 0X%X Bytes =  %5.2f KB =  %5.2f MB \n",
    "\n\n   BitFrameSize is %d\n\n"};
// Standard output: unsigned; the log: int.
inline constexpr Report kGray{"\n  Gray : %X \n", "\n\n  Gray :  %d\n\n"};
// kFrameMargin and kFrameInterval each take one int, printed with %d on both sides.
inline constexpr Report kFrameMargin{"\n  Frame Margin : %d \n", "\n\n  Frame Margin : %d\n\n"};
inline constexpr Report kFrameInterval{"\n  Frame Interval : %d \n", "\n\n  Frame Interval :%d\n\n"};
// %s is used on both sides, so the argument is a C string, such as a name from inputTriggerName.
inline constexpr Report kInitInputTrigger{"\n  Input Trigger set:  %s \n", "\n\n  Input Trigger set:  %s \n\n"};
inline constexpr Report kInitOutputTrigger{"\n  Output Trigger set  Enable \n", "\n\n   Output Trigger set  Enable \n\n"};
inline constexpr Report kInitFailed{"\n               ------- Init fail.\n\n ", "\n\n              ------- Init fail.\n\n  "};
inline constexpr Report kInitDone{"\n              ------- Init success.\n\n ", "\n\n               ------- Init success.\n\n "};
inline constexpr Report kFastClearMode{"\n\n  Set Fast clear Mode !  \n\n", "\n\n  Set Fast clear Mode !  \n\n"};
// The two sides differ in content: standard output adds the reason and a pointer to a document,
// while the log keeps only the heading.
inline constexpr Report kNeitherMode{
    "\n\n  Neither Mode ! \n\n  Improper ActiveTime / BlankTime setting !  \n  See the 'New "
    "function of VESK'DMD.doc 'for more detail !  \n\n\n\n\n\n\n\n",
    "\n\n  Neither Mode !  \n\n"};
// There is no line break on standard output, so whatever prints next continues on the same line.
inline constexpr Report kFrequencyFailed{" Set Frequency Error ! ", "\n\n  Set Frequency Error !  \n\n"};
inline constexpr Report kCalculating{
    "\n\n\n  Calculating for downloading images :  \n",
    "\n\n\n  Calculating for downloading images :  \n\n"};
// Two ints, width then height, in the same order on both sides.
inline constexpr Report kSize{"\n  Width: %d ; Height: %d \n", "\n\n  Width :%d Height: %d\n\n"};
// One unsigned value, shown as hex on standard output and decimal in the log: 0xFF prints as FF
// and 255.
inline constexpr Report kBitmask{"\n  Bitmask: %X \n", "\n\n  Bitmask: %u\n\n"};
inline constexpr Report kPrelude{
    "\n   Firstly, The black image prelude .  Add on 2013.09.25  \n",
    "\n\n\n Firstly, The black image prelude .  Add on 2013.09.25 \n\n"};
// Standard output names what the allocation was for, while the log side uses the same words as
// kCantAlloc.
inline constexpr Report kPreludeNoMemory{
    "\n\n\n  *** Can't alloc memory for The black image prelude !!! *** \n\n\n",
    "\n\n\n  *** Can't alloc memory !!! *** \n\n\n"};
inline constexpr Report kPreludeFailed{
    " \n\n               ------- The black image prelude fail ! \n  ",
    " \n\n  The black image prelude fail ! \n\n  "};
inline constexpr Report kPreludeDone{
    " \n\n               ------- The black image prelude OK !  \n  ",
    " \n\n  The black image prelude OK ! \n\n "};
inline constexpr Report kCantAlloc{"\n\n\n  *** Can't alloc memory !!! *** \n\n\n", "\n\n\n  *** Can't alloc memory !!! *** \n\n\n"};
// %5d and %u share the argument, so standard output pads it to five columns. A value within int's
// range prints the same number on both sides.
inline constexpr Report kBatchFrameCount{
    "\n\n  You determine to download %5d pictures one time. \n\n",
    "\n\n  You determine to download %u pictures one time. \n\n"};
inline constexpr Report kConverting{
    "\n  Convert image file to the format that proper for downloading \n ",
    "\n  Convert image file to the format that proper for downloading \n"};
inline constexpr Report kDownloadFailed{" Download fail ! ", " Download fail !  "};
inline constexpr Report kLoadFailed{"\n       Load frames fail.\n", "\n       Load frames fail.\n"};
// Standard output says "Download frames success" while the log says "Load frames success";
// kLoadLastDone says "Load" on both sides.
inline constexpr Report kLoadDone{"\n       Download frames success: \n", "\n       Load frames success.\n"};
inline constexpr Report kLoadLastDownloading{"\n       Downloading:  \n", "\n       Downloading:  \n"};
inline constexpr Report kLoadLastDone{"\n       Load frames success.\n", "\n       Load frames success.\n"};

// --- display and triggers
inline constexpr Report kDisplayStart{"\n\t                          %d MB \n", "\n\n   Set DMD display start Addr at:%u\n\n "};
inline constexpr Report kDisplayStartFailed{"\n                          Set FAIL! ", "\n                          Set FAIL! "};
// Standard output: the length in bytes, then in MB (double); the log: the
// bytes alone.
inline constexpr Report kDisplayLength{"\n\t                    %10d B = %6f MB \n", "\n\n   Set DMD display length: %u\n\n "};
inline constexpr Report kDisplayLengthFailed{"\n                          Set FAIL! ", "\n                          Set FAIL!  "};
// These are the outcome lines for starting and stopping the DMD: fixed text, no arguments.
inline constexpr Report kStartDmdDone{"               ------- Start dmd success.\n\n\n", "\n\n               ------- Start dmd success.\n\n\n"};
inline constexpr Report kStartDmdFailed{"               ------- Start dmd fail.\n\n\n", "\n\n               ------- Start dmd fail.\n\n\n"};
inline constexpr Report kStopDmdDone{"\n\n Stop DMD success.\n\n\n", "\n\n Stop DMD success.\n\n\n"};
inline constexpr Report kStopDmdFailed{"\n\n Stop DMD fail.\n\n\n", "\n\n Stop DMD fail.\n\n\n"};
inline constexpr Report kTrigger{"  TriSingle ; \n", "TriSingle ; \n"};
inline constexpr Report kTriggerFailed{" \nTriger Single fail.\n ", "\nTriger Single fail.\n "};
// kTriggerFirst ends without a line break and kTriggerSecond ends with one, so when printed in
// that order both land on one line of standard output.
inline constexpr Report kTriggerFirst{"  TriSingle 1 ; ", "TriSingle  1  ; "};
inline constexpr Report kTriggerFirstFailed{" \nTriger Single 1 fail.\n ", "\nTriger Single 1 fail.\n "};
inline constexpr Report kTriggerSecond{"  TriSingle 2 ; \n", "TriSingle 2 ; \n"};
// The second trigger of a display's only set-up.
inline constexpr Report kTriggerSecondOfOnly{"  TriSingle 2 ; \n", "TriSingle 2 ;\n "};
inline constexpr Report kTriggerSecondFailed{" \nTriger Single 2 fail.\n ", "\nTriger Single 2 fail.\n "};
// Two unsigned values in the same order on both sides: delay plus pulse width first, then the
// active time, both in microseconds. Standard output spells out the refusal, while the log gives
// just the numbers.
inline constexpr Report kTriggerExtensionRefused{
    "\n\t Set Trigger Extension\t ----- refused: delay + pulse width (%u us) is not below the "
    "active time (%u us).\n",
    "\n\n  Set Trigger Extension ----- refused: delay + pulse width %u us, active time %u us. \n\n"};
inline constexpr Report kTriggerExtensionDone{"\n\t Set Trigger Extension\t ----- success.\n", "\n\n  Set Trigger Extension ----- success. \n\n"};
inline constexpr Report kTriggerExtensionFailed{"\n\t Set Trigger Extension\t ----- fail.\n", "\n\n  Set Trigger Extension ----- fail . \n\n"};
// The words match kOpenFirst on both sides, apart from one trailing space in the log.
inline constexpr Report kInputTriggerOpenFirst{"\n\n\n Please open the device first . \n", "\n\n\n Please open the device first . \n "};
// Unlike kInitInputTrigger, the log text has no blank line before it; the %s argument is again a C
// string.
inline constexpr Report kInputTrigger{"\n Input Trigger set:  %s \n", "\n Input Trigger set:  %s \n "};
// The two output-trigger modes, each a fixed text.
inline constexpr Report kOutputTriggerAllFrames{"\n Output Trigger set  ALL_FRAMES  \n", "\n Output Trigger set  ALL_FRAMES  \n "};
inline constexpr Report kOutputTriggerSingleFrame{"\n Output Trigger set  SINGLE_FRAME \n", "\n Output Trigger set  SINGLE_FRAME \n "};
// These start with a tab on standard output, whereas the open path's reset texts show only dashes.
inline constexpr Report kResetDeviceDone{"\n\t Reset device\t ----- success.\n", "\n\n  Reset device ----- success. \n\n"};
inline constexpr Report kResetDeviceFailed{"\n\t Reset device\t ----- fail.\n", "\n\n  Reset device ----- fail . \n\n"};

// --- board peripherals
inline constexpr ControlBitReports kNsFlip{
    {"set NS_FLIP.\n", "set NS_FLIP.\n"},
    {"set NS_FLIP fail.\n", "set NS_FLIP fail .\n"},
    {"get NS_FLIP success.\n", "get NS_FLIP.\n"},
    {"get NS_FLIP fail.\n", "get NS_FLIP fail .\n"}};
// The same four-way layout as kNsFlip, for the compare-data bit.
inline constexpr ControlBitReports kCompareData{
    {"set Compare Data .\n", "set Compare Data .\n"},
    {"set Compare Data fail.\n", "set Compare Data fail.\n"},
    {"get Compare Data success.\n", "get Compare Data success.\n"},
    {"get Compare Data fail.\n", "get Compare Data fail.\n"}};

// clang-format on

// Writes one INFO record of the running log. Defined beside the adapter's
// construction, so that every record's prefix names that file.
void logRecord(const char *text);

// Builds a std::string from a printf format in two passes.
template <typename... Args>
std::string formatted(const char *format, Args... args) {
  // The first call writes nothing and returns the length the text would need, excluding the
  // terminator: "%d MB" with 12 gives 5.
  const int length = std::snprintf(nullptr, 0, format, args...);
  // A negative length means an encoding error and zero means empty text; both give an empty
  // string.
  if (length <= 0) return std::string();
  // std::string keeps room for a terminator past size(), so the second call gets size() + 1. Its
  // terminating zero lands there, leaving exactly length characters (5 in the example).
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

// The standard-output side of `report`, formatted with `args`.
template <typename... Args>
void reportOut(const Report &entry, Args... args) {
  // A null side is skipped.
  if (entry.out == nullptr) return;
  // Without arguments the text goes through "%s", so a percent sign in it prints as itself instead
  // of being read as a conversion.
  if constexpr (sizeof...(Args) == 0) {
    std::printf("%s", entry.out);
  } else {
    // With arguments the entry's text is the format, so its conversions must match the types
    // passed; kGray's %X, for example, wants an unsigned.
    std::printf(entry.out, args...);
  }
}

// The log side of `report`, formatted with `args`.
template <typename... Args>
void reportLog(const Report &entry, Args... args) {
  if (entry.log == nullptr) return;
  // Without arguments the log text is passed on as it stands, unformatted.
  if constexpr (sizeof...(Args) == 0) {
    logRecord(entry.log);
  } else {
    // The formatted string is a temporary, and its c_str() stays valid until the end of the full
    // expression, after logRecord returns.
    logRecord(formatted(entry.log, args...).c_str());
  }
}

// Both sides, with the same arguments.
template <typename... Args>
void report(const Report &entry, Args... args) {
  // Standard output is written before the log, and both sides get the same arguments. An entry
  // whose sides take different lists, such as kRamSize or kDisplayLength, must therefore be
  // written through reportOut and reportLog separately.
  reportOut(entry, args...);
  reportLog(entry, args...);
}

// Converts a byte count to MB units of 1024 × 1024 bytes: 3145728 gives 3.0. The float result is
// promoted back to double when passed to printf's %f.
inline float mib(double bytes) {
  return static_cast<float>(bytes / 1048576.0);
}

// The name of an input trigger, null for a value that has none.
const char *inputTriggerName(int input);

}  // namespace zel_adapter
