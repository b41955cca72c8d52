// What the tests' rogue decoders do before they answer: each reads the
// first word of the file it is handed and misbehaves as that word says.
// "abort" and "segv" crash, "exit" ends mid-request, "hang" never answers,
// "spin" burns CPU, "slow" burns 300 ms of CPU and then answers, "memory"
// takes memory until it has none. Any other word is returned for the
// decoder to answer (or lie) with.
#pragma once

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace rogue {

inline bool wordOf(int fd, std::string &word) {
  char text[16] = {};
  if (fd < 0 || ::pread(fd, text, sizeof text - 1, 0) < 0) return false;
  word.assign(text, std::strcspn(text, "\n"));
  if (word == "abort") std::abort();
  if (word == "segv") ::raise(SIGSEGV);
  if (word == "exit") ::_exit(3);
  if (word == "hang") {
    for (;;) ::pause();
  }
  if (word == "spin") {
    for (volatile unsigned long n = 0;; n = n + 1) {
    }
  }
  if (word == "slow") {
    struct timespec start, now;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    do {
      ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < 300);
  }
  if (word == "memory") {
    std::vector<char *> blocks;
    for (;;) {
      char *block = static_cast<char *>(std::malloc(1 << 20));
      if (block == nullptr) return false;
      std::memset(block, 1, 1 << 20);
      blocks.push_back(block);
    }
  }
  return true;
}

}  // namespace rogue
