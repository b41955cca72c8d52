// Maps the Windows serial-port names the forms offer ("COM1" to "COM8") to a
// device of this machine.
#pragma once

#include <string>

namespace platform {

// "COMn" (n >= 1) names the device given by the environment variable
// TRELVANE_COMn when it is set and not empty, else /dev/ttyS<n-1>. On Windows,
// and for every other name, the name is returned as it stands.
std::string serialPortDevice(const std::string &name);

}  // namespace platform
