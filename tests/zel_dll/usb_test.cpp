// The USB layer's configuration: board ids and the choice of backend.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdlib>
#include <string>

#include "board/bus.h"
#include "notices.h"
#include "usb/backend.h"
#include "usb/usb_device.h"
#include "usb/usb_ids.h"
#include "zel_dll.h"

namespace {

using zel::usb::UsbId;

// Each case pairs a ZEL_USB_IDS text with the ids parseUsbIds must return. The cases show that
// items are comma-separated hexadecimal vid:pid pairs, that spaces around an item and either
// letter case are accepted, and that each malformed item is dropped rather than failing the list:
// no colon, a non-hex digit, a field too large for 16 bits (12345), or an empty half. An empty
// text gives no ids.
TEST(UsbIds, ParseTheOverrideList) {
  struct Case {
    const char *text;
    std::vector<UsbId> ids;
  };
  const Case cases[] = {
      {"04b4:8613,04b4:1004", {{0x04B4, 0x8613}, {0x04B4, 0x1004}}},
      {" 0547:2131 , ABCD:ef01 ", {{0x0547, 0x2131}, {0xABCD, 0xEF01}}},
      {"bad,1234:zzzz,12345:1,:1,04b4:", {}},
      {"", {}},
  };
  for (const Case &c : cases) EXPECT_EQ(zel::usb::parseUsbIds(c.text), c.ids) << c.text;
}

// configuredUsbIds falls back to defaultUsbIds both when the variable is unset and when its text
// yields no valid id; only a text with at least one id replaces the defaults. The final unset
// leaves the defaults for later tests in this process.
TEST(UsbIds, DefaultsUnlessTheOverrideGivesIds) {
  unsetenv("ZEL_USB_IDS");
  EXPECT_EQ(zel::usb::configuredUsbIds(), zel::usb::defaultUsbIds());
  setenv("ZEL_USB_IDS", "nonsense", 1);
  EXPECT_EQ(zel::usb::configuredUsbIds(), zel::usb::defaultUsbIds());
  setenv("ZEL_USB_IDS", "1234:5678", 1);
  EXPECT_EQ(zel::usb::configuredUsbIds(), (std::vector<UsbId>{{0x1234, 0x5678}}));
  unsetenv("ZEL_USB_IDS");
}

// Each case compares a notice builder's output with the exact expected line. An empty expectation
// means the builder returns an empty string for that input. The default ids are named only when
// nothing valid is left: "1234:5678,zz" skips 'zz' but names no fallback, because one id survived.
// Skipped items are quoted in the order given.
TEST(Notices, NameTheSettingAndTheValueThatIsIgnored) {
  struct Case {
    std::string line;
    const char *expected;  // empty: no line
  };
  // The open notices take the libusb error, the vid and pid, then the bus and device numbers. Bus
  // 1 and device 14 appear as /dev/bus/usb/001/014, padded to three digits. Only
  // LIBUSB_ERROR_ACCESS yields a line.
  const Case cases[] = {
      {zel::usb::backendNotice("simulator"),
       "zel_dll: ZEL_USB_BACKEND=\"simulator\" is not a backend (sim or libusb); using libusb"},
      {zel::usb::backendNotice("sim"), ""},
      {zel::usb::backendNotice("libusb"), ""},
      {zel::usb::usbIdsNotice("04b4-1004, 1:2:3"),
       "zel_dll: ZEL_USB_IDS=\"04b4-1004, 1:2:3\": skipping '04b4-1004', '1:2:3' (not a "
       "hexadecimal vid:pid); using 04b4:8613 04b4:1004"},
      {zel::usb::usbIdsNotice("1234:5678,zz"),
       "zel_dll: ZEL_USB_IDS=\"1234:5678,zz\": skipping 'zz' (not a hexadecimal vid:pid)"},
      {zel::usb::usbIdsNotice(" , "),
       "zel_dll: ZEL_USB_IDS=\" , \": no id given; using 04b4:8613 04b4:1004"},
      {zel::usb::usbIdsNotice("1234:5678"), ""},
      {zel::usb::libusbOpenNotice(LIBUSB_ERROR_ACCESS, 0x04B4, 0x1004, 1, 14),
       "zel_dll: no permission to open USB device 04b4:1004 at /dev/bus/usb/001/014; install the "
       "udev rule (README.md, \"Using a real board\")"},
      {zel::usb::libusbOpenNotice(LIBUSB_ERROR_NO_DEVICE, 0x04B4, 0x1004, 1, 14), ""},
      {zel::accessDeniedNotice("04b4:1004 at /dev/bus/usb/001/014",
                               {zel::DeniedAccess::Reason::NotInGroup, "ada", "plugdev"}),
       "zel_dll: no permission to open USB device 04b4:1004 at /dev/bus/usb/001/014: the udev "
       "rule is in place, but user ada is not in the group plugdev and has no seat here (adduser "
       "ada plugdev, then log in again; README.md, \"Using a real board\")"},
      {zel::accessDeniedNotice("04b4:1004 at /dev/bus/usb/001/014",
                               {zel::DeniedAccess::Reason::NotYetInGroup, "ada", "plugdev"}),
       "zel_dll: no permission to open USB device 04b4:1004 at /dev/bus/usb/001/014: user ada is "
       "in the group plugdev, but this login began before that (log in again; README.md, \"Using "
       "a real board\")"},
      {zel::simulatedBoardNotice(),
       "zel_dll: ZEL_USB_BACKEND=\"sim\": driving the simulated board, not a real one "
       "(README.md, \"The simulated board\")"},
      {zel::simBoardIgnoredNotice("blank"),
       "zel_dll: ZEL_SIM_BOARD=\"blank\" has no effect without ZEL_USB_BACKEND=sim; using "
       "libusb (README.md, \"The simulated board\")"},
      {zel::usb::libusbNoBoardNotice(zel::usb::defaultUsbIds()),
       "zel_dll: no board answered; looked for USB ids 04b4:8613 04b4:1004 (README.md, \"Using a "
       "real board\")"},
      {zel::usb::simNoBoardNotice(),
       "zel_dll: no board answered; looked for a board on the simulated bus (ZEL_SIM_BOARD) "
       "(README.md, \"The simulated board\")"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.line, c.expected);
}

// Three rounds with bad values must each still return libusb and the default ids, yet stderr must
// hold exactly one line per setting. Bad values change nothing but the message, and each message
// is written only the first time.
TEST(Notices, ComeOncePerProcessAndChangeNothing) {
  setenv("ZEL_USB_BACKEND", "simulated", 1);
  setenv("ZEL_USB_IDS", "04b4;1004", 1);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(zel::usb::selectedBackend(), zel::usb::BackendKind::Libusb);
    EXPECT_EQ(zel::usb::configuredUsbIds(), zel::usb::defaultUsbIds());
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // The expected text is built from the same notice functions, so this case checks how often lines
  // appear and in what order, not their wording.
  EXPECT_EQ(err, zel::usb::backendNotice("simulated") + "\n" + zel::usb::usbIdsNotice("04b4;1004") +
                     "\n");
  // Empty counts as unset: nothing to report.
  setenv("ZEL_USB_BACKEND", "", 1);
  // An empty value falls back like an unset one, but unlike an invalid value it writes no line.
  setenv("ZEL_USB_IDS", "", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(zel::usb::selectedBackend(), zel::usb::BackendKind::Libusb);
  EXPECT_EQ(zel::usb::configuredUsbIds(), zel::usb::defaultUsbIds());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Ends with ZEL_USB_BACKEND=sim, which the Backend test below asserts before it changes
  // anything.
  setenv("ZEL_USB_BACKEND", "sim", 1);
  unsetenv("ZEL_USB_IDS");
}

// A regular expression that matches exactly `text`.
std::string exactly(const std::string &text) {
  // Puts a backslash before every regular-expression metacharacter and anchors both ends, so a
  // notice's quotes, dots and parentheses match literally. For example, "(a.b)" becomes
  // "^\(a\.b\)$".
  std::string re = "^";
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) re += '\\';
    re += c;
  }
  return re + "$";
}

// ZelDevAlloc, twice, on the bus as it is; both find no board.
void allocTwiceOnAnEmptyBus() {
  // The second allocation checks that the no-board line is not repeated. Any status other than
  // ZEL_E_NO_DEVICE exits with 2, which fails the ExitedWithCode(0) check.
  for (int i = 0; i < 2; ++i) {
    ZelDevHandle handle = nullptr;
    std::uint8_t programmed = 0;
    if (ZelDevAlloc(0, &handle, &programmed) != ZEL_E_NO_DEVICE) std::exit(2);
  }
}

// What a fresh process writes: each line comes with the first object or the
// first empty enumeration, and never again. Each case runs in a process of
// its own (the death-test child), since a line is written once per process.
TEST(NoticesDeathTest, TheSimulatedBoardAndAnEmptyBusAreToldOncePerProcess) {
  // The "threadsafe" style runs the child as a fresh run of the test binary, so it inherits no
  // notices already written by earlier tests in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string sim = zel::simulatedBoardNotice() + "\n";
  // Two objects under the sim backend write the simulated-board line only once.
  EXPECT_EXIT(
      {
        ZelUsbDevice::create();
        ZelUsbDevice::create();
        std::exit(0);
      },
      testing::ExitedWithCode(0), exactly(sim));
  // With the bus cleared, both allocations fail. The first one creates an object, so the
  // simulated-board line comes before the single no-board line.
  EXPECT_EXIT(
      {
        sim::Bus::instance().clear();
        allocTwiceOnAnEmptyBus();
        std::exit(0);
      },
      testing::ExitedWithCode(0), exactly(sim + zel::usb::simNoBoardNotice() + "\n"));
  // libusb names the ids it looked for: ZEL_USB_IDS's when it gives some.
  EXPECT_EXIT(
      {
        setenv("ZEL_USB_BACKEND", "libusb", 1);
        setenv("ZEL_USB_IDS", "ffff:fffe,ffff:fffd", 1);  // ids no board has
        allocTwiceOnAnEmptyBus();
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      exactly("zel_dll: no board answered; looked for USB ids ffff:fffe ffff:fffd (README.md, "
              "\"Using a real board\")\n"));
}

// ZEL_SIM_BOARD describes boards only for the simulated backend: set without
// it, one line says so; empty, it counts as unset.
TEST(NoticesDeathTest, ASimulatedBoardListWithoutTheSimulatedBackendIsToldOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string noBoard =
      "zel_dll: no board answered; looked for USB ids ffff:fffe (README.md, \"Using a real "
      "board\")\n";
  // An empty backend counts as unset, which means libusb, so it behaves like an explicit "libusb":
  // ZEL_SIM_BOARD is reported as ignored once, before the single no-board line.
  for (const char *backend : {"", "libusb"}) {
    EXPECT_EXIT(
        {
          setenv("ZEL_USB_BACKEND", backend, 1);
          setenv("ZEL_USB_IDS", "ffff:fffe", 1);
          setenv("ZEL_SIM_BOARD", "blank", 1);
          allocTwiceOnAnEmptyBus();
          std::exit(0);
        },
        testing::ExitedWithCode(0), exactly(zel::simBoardIgnoredNotice("blank") + "\n" + noBoard))
        << "ZEL_USB_BACKEND=\"" << backend << "\"";
  }
  // An empty ZEL_SIM_BOARD counts as unset, so only the no-board line is expected.
  EXPECT_EXIT(
      {
        setenv("ZEL_USB_BACKEND", "libusb", 1);
        setenv("ZEL_USB_IDS", "ffff:fffe", 1);
        setenv("ZEL_SIM_BOARD", "", 1);
        allocTwiceOnAnEmptyBus();
        std::exit(0);
      },
      testing::ExitedWithCode(0), exactly(noBoard));
}

// The simulated bus reads ZEL_SIM_BOARD once, when it is first used, and
// names each item it skips: an unknown one, and a known key with a bad value
// together with what the key takes.
TEST(NoticesDeathTest, SkippedSimulatedBoardItemsAreToldOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Of the four items, only "programmed" is accepted; the other three are named in one line, in
  // the order given, each with its reason. The board still comes up, so both alloc/free rounds
  // must return ZEL_OK, and the line appears once, after the simulated-board line.
  EXPECT_EXIT(
      {
        setenv("ZEL_SIM_BOARD", "programmed,mem=abc,bogus,dmd=9", 1);
        for (int i = 0; i < 2; ++i) {
          ZelDevHandle handle = nullptr;
          std::uint8_t programmed = 0;
          if (ZelDevAlloc(0, &handle, &programmed) != ZEL_OK || ZelDevFree(handle) != ZEL_OK)
            std::exit(2);
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      exactly(zel::simulatedBoardNotice() +
              "\nzel_dll: ZEL_SIM_BOARD=\"programmed,mem=abc,bogus,dmd=9\": 'mem=abc' ignored, mem "
              "takes a whole number of MiB up to 1048576; 'bogus' ignored, not an item; 'dmd=9' "
              "ignored, dmd takes 1, 2, 3 or none (README.md, \"The simulated board\")\n"));
}

TEST(Backend, ChosenByTheEnvironmentForEachNewObject) {
  sim::BoardConfig c = sim::BoardConfig::programmed();
  c.extensions = false;
  // Two identical boards on the simulated bus; an object created under the sim backend sees both
  // and opens device 0 at once.
  sim::Bus::instance().reset({c, c});
  ASSERT_EQ(zel::usb::selectedBackend(), zel::usb::BackendKind::Sim);
  auto simDevice = ZelUsbDevice::create();
  EXPECT_EQ(simDevice->deviceCount(), 2);
  EXPECT_TRUE(simDevice->isOpen()) << "device 0 is opened at creation";
  EXPECT_EQ(simDevice->endpointCount(), 5) << "control + 4 endpoints";

  // The environment is read again at the next create: this object uses libusb with an id no board
  // has, so it finds no device, is not open, has no endpoints, and open(0) fails.
  setenv("ZEL_USB_BACKEND", "libusb", 1);
  setenv("ZEL_USB_IDS", "ffff:fffe", 1);
  auto usbDevice = ZelUsbDevice::create();
  EXPECT_EQ(usbDevice->deviceCount(), 0);
  EXPECT_FALSE(usbDevice->isOpen());
  EXPECT_EQ(usbDevice->endpointCount(), 0);
  EXPECT_FALSE(usbDevice->open(0));
  // Restores the sim backend, the default ids and an empty bus for the tests that follow.
  setenv("ZEL_USB_BACKEND", "sim", 1);
  unsetenv("ZEL_USB_IDS");
  sim::Bus::instance().clear();
}

}  // namespace
