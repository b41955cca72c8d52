/*
 * Checks platform::serialPortDevice case by case. A COMn name, with n from 1 up and no leading
 * zero, gives TRELVANE_COMn when that variable is set and non-empty, and otherwise /dev/ttyS(n-1),
 * so COM10 gives /dev/ttyS9. Any other name, including one with a number too large, comes back
 * unchanged.
 */
#include "serial_port_name.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

struct Case {
  const char *name;
  const char *expected;
};

class SerialPortName : public ::testing::TestWithParam<Case> {
 protected:
  // COM3 gets an override and COM5 an empty one that must fall back. COM1 and COM10 are removed so
  // that a value from the outer environment cannot alter their expected paths.
  void SetUp() override {
    setenv("TRELVANE_COM3", "/tmp/lamp-pty", 1);
    setenv("TRELVANE_COM5", "", 1);  // set but empty: as if unset
    unsetenv("TRELVANE_COM1");
    unsetenv("TRELVANE_COM10");
  }
  void TearDown() override {
    unsetenv("TRELVANE_COM3");
    unsetenv("TRELVANE_COM5");
  }
};

TEST_P(SerialPortName, MapsComNamesOnly) {
  EXPECT_EQ(platform::serialPortDevice(GetParam().name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Names, SerialPortName,
                         ::testing::Values(Case{"COM3", "/tmp/lamp-pty"},
                                           Case{"COM1", "/dev/ttyS0"}, Case{"COM5", "/dev/ttyS4"},
                                           Case{"COM10", "/dev/ttyS9"},
                                           // not a COM name: left as it stands
                                           Case{"COM0", "COM0"}, Case{"COM", "COM"},
                                           Case{"COM03", "COM03"}, Case{"COM3x", "COM3x"},
                                           Case{"com3", "com3"}, Case{"COM-1", "COM-1"},
                                           Case{"COM99999999999", "COM99999999999"},
                                           Case{"/dev/ttyUSB0", "/dev/ttyUSB0"}, Case{"", ""}));

}  // namespace
