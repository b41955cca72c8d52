#include "denied_open.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>

namespace usbtest {

namespace {

std::mutex g_mutex;
std::string g_denied;

bool denied(const char *path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return path && !g_denied.empty() && g_denied == path;
}

template <typename F>
F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

DeniedOpen::DeniedOpen(std::string path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_denied = std::move(path);
}

DeniedOpen::~DeniedOpen() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_denied.clear();
}

}  // namespace usbtest

// The executable's definitions come before umockdev's preload library and
// libc, so libusb's calls land here; every other path goes on to the preload.
extern "C" int open(const char *path, int flags, ...) {
  static const auto real = usbtest::next<int (*)(const char *, int, ...)>("open");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (usbtest::denied(path)) {
    errno = EACCES;
    return -1;
  }
  return real(path, flags, mode);
}

// The fortified form that libusb's open of a device node compiles to.
extern "C" int __open_2(const char *path, int flags) {
  static const auto real = usbtest::next<int (*)(const char *, int)>("__open_2");
  if (usbtest::denied(path)) {
    errno = EACCES;
    return -1;
  }
  return real(path, flags);
}
