// The benchmark's own executable, for starting fresh copies of it (a first
// run or a first mask is only cold in a new process).
#pragma once

#include <unistd.h>

#include <string>

namespace bench {

// The path in single quotes, ready for a shell command line.
inline std::string selfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return "'" + std::string(path, n > 0 ? std::size_t(n) : 0) + "'";
}

}  // namespace bench
