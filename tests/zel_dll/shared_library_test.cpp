// The shared library as a program sees it: its dynamic symbols and its C
// interface, with the simulator configured only through ZEL_SIM_BOARD.
// ZEL_WITH_SIM is 0 for a library built without the simulated board.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "zel_dll.h"

namespace {

// Every export, by library area, written out so that an export lost from the
// version script or the header shows by name.
const std::set<std::string> kImplementedExports = {
    "ZelDevAlloc",
    "ZelDevFree",
    "ZelWriteReg",
    "ZelReadReg",
    "ZelWriteData",
    "DevReAlloc",
    "ZelIfDevOpenned",
    "ZelDevRReg",
    "GetFWversion",
    "ResetUSBPipe",
    "ZelDevSetGPIO",
    "ZelDevGetGPIO",
    // board commands, frame transfer, bit-plane timing
    "ZelDevInit",
    "ZelDevControl",
    "ZelDevInquire",
    "ZelDevLoadFrame",
    "ZelDevBlockClear",
    "ZelDevNewFrequencySet",
    "ZelDevGetFrame",
    "ZelDevTriggerExtSet",
    // firmware loader
    "ZelDownloadFirmWare",
    // images
    "pixel2bin",
    "bin2pixel",
    "GetGrayPixelFormat",
    "GetRGBPixelFormat",
    "GetGrayBinFormat",
    "GetRGBBinFormat",
    "ImageAddSerialNumber",
    "TestMe",
    "BatchImage2Bin",
};

// Names of the defined symbols `nm <options>` lists in `library`.
std::set<std::string> definedSymbols(const std::string &options, const std::string &library) {
  std::set<std::string> names;
  std::string command = "nm " + options + " --defined-only '" + library + "'";
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream in(line);
    std::string address, type, name;
    if (in >> address >> type && std::getline(in >> std::ws, name)) {
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.insert(name);
    }
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return names;
}

// Names of the functions the header declares: every declaration starts a line
// with ZEL_API.
std::set<std::string> headerDeclarations() {
  std::ifstream in(ZEL_DLL_HEADER);
  std::set<std::string> names;
  std::regex decl(R"(^ZEL_API\s[^(]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*\()");
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, decl)) names.insert(m[1]);
  }
  return names;
}

TEST(SharedLibrary, ExportsExactlyTheImplementedHeaderFunctions) {
  const std::set<std::string> header = headerDeclarations();
  ASSERT_EQ(header.size(), 30u) << "the header declares the 30 exports";
  const std::set<std::string> exported = definedSymbols("-D", ZEL_DLL_FILE);
  for (const std::string &name : exported) {
    EXPECT_TRUE(header.count(name)) << name << " is exported but not declared in zel_dll.h";
  }
  EXPECT_EQ(exported, kImplementedExports);
}

// The simulated board's code lives in namespace sim; the library's own
// symbol table (not only the exports) shows whether it was linked in.
TEST(SharedLibrary, HoldsTheSimulatedBoardOnlyWhenBuiltWithIt) {
  const std::regex simName(R"((^|[^A-Za-z0-9_])sim::)");
  std::size_t simSymbols = 0;
  for (const std::string &name : definedSymbols("-C", ZEL_DLL_FILE)) {
    simSymbols += std::regex_search(name, simName) ? 1 : 0;
  }
  EXPECT_EQ(simSymbols > 0, ZEL_WITH_SIM != 0) << simSymbols << " symbols of namespace sim";
}

#if ZEL_WITH_SIM
TEST(SharedLibrary, OpensTheSimulatedBoardThroughTheCInterface) {
  ZelDevHandle handle = nullptr;
  uint8_t programmed = 0;
  ASSERT_EQ(ZelDevAlloc(0, &handle, &programmed), ZEL_OK);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(programmed, 1);
  EXPECT_EQ(ZelIfDevOpenned(handle), 1);

  uint8_t version[30];
  GetFWversion(version);
  const char expected[] = "FW4.0.3 2016-05";
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(version[2 * i], static_cast<uint8_t>(expected[i])) << i;
    EXPECT_EQ(version[2 * i + 1], 0) << i;
  }

  uint32_t out = 0x1234, in = 0;
  EXPECT_EQ(ZelDevSetGPIO(handle, &out), ZEL_RAW_OK);
  EXPECT_EQ(ZelDevGetGPIO(handle, &in), ZEL_RAW_OK);
  EXPECT_EQ(ZelDevRReg(handle, ZEL_REG_GPIO_OUT, &in), ZEL_OK);
  EXPECT_EQ(in, 0x1234u);
  EXPECT_EQ(ResetUSBPipe(handle, ZEL_EP_IN), 1);
  EXPECT_EQ(ZelDevFree(handle), ZEL_OK);
}
#else
TEST(SharedLibrary, SimulatorAskedForInABuildWithoutItSaysSoOnceAndUsesLibusb) {
  ASSERT_STREQ(std::getenv("ZEL_USB_BACKEND"), "sim");
  setenv("ZEL_USB_IDS", "ffff:fffe", 1);  // no board of this machine answers
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    ZelDevHandle handle = nullptr;
    uint8_t programmed = 0;
    EXPECT_EQ(ZelDevAlloc(0, &handle, &programmed), ZEL_E_NO_DEVICE);
    EXPECT_EQ(handle, nullptr);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zel_dll: ZEL_USB_BACKEND=\"sim\": this build has no simulated board; using libusb\n"
            "zel_dll: no board answered; looked for USB ids ffff:fffe (README.md, \"Using a real "
            "board\")\n");
  unsetenv("ZEL_USB_IDS");
}
#endif

TEST(SharedLibrary, LibusbBackendWithoutBoardReportsNoDevice) {
  const char *saved = std::getenv("ZEL_USB_BACKEND");
  std::string restore = saved ? saved : "";
  setenv("ZEL_USB_BACKEND", "libusb", 1);
  // An id no board has, so that a board on the developer's machine does not
  // change the outcome; enumeration and filtering still run through libusb.
  setenv("ZEL_USB_IDS", "ffff:fffe", 1);
  ZelDevHandle handle = reinterpret_cast<ZelDevHandle>(0x5A5A);
  uint8_t programmed = 0;
  EXPECT_EQ(ZelDevAlloc(0, &handle, &programmed), ZEL_E_NO_DEVICE);
  EXPECT_EQ(handle, reinterpret_cast<ZelDevHandle>(0x5A5A));
  EXPECT_EQ(programmed, 0);
  unsetenv("ZEL_USB_IDS");
  if (saved) {
    setenv("ZEL_USB_BACKEND", restore.c_str(), 1);
  } else {
    unsetenv("ZEL_USB_BACKEND");
  }
}

}  // namespace
