#include "serial_port_name.h"

#include <cstdlib>

namespace platform {

std::string serialPortDevice(const std::string &name) {
#ifdef _WIN32
  return name;
#else
  static const std::string kPrefix = "COM";
  if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) return name;
  const std::string digits = name.substr(kPrefix.size());
  // Port numbers are short; more digits than this is not a port name.
  if (digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos ||
      digits[0] == '0') {
    return name;
  }
  const char *mapped = std::getenv(("TRELVANE_COM" + digits).c_str());
  if (mapped != nullptr && *mapped != '\0') return mapped;
  return "/dev/ttyS" + std::to_string(std::stoi(digits) - 1);
#endif
}

}  // namespace platform
