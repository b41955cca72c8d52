// Makes open() of one path fail with EACCES, as for a device node the user
// has no access to (a missing udev rule). The test runs as root in CI, where
// file modes would not stop the open, so the call itself is interposed.
#pragma once

#include <string>

namespace usbtest {

class DeniedOpen {
 public:
  explicit DeniedOpen(std::string path);
  ~DeniedOpen();
  DeniedOpen(const DeniedOpen &) = delete;
  DeniedOpen &operator=(const DeniedOpen &) = delete;
};

}  // namespace usbtest
