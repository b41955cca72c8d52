// lc8-sim: a simulated LC8 lamp on a pseudo-terminal.
//
//   lc8-sim [--link PATH] [--intensity PERCENT] [--ramp-ms MS]
//
// Prints the terminal's path as the first line of standard output, then one
// line per command received and reply sent. With --link, PATH becomes a
// symbolic link to the terminal (removed again at exit), so that
// TRELVANE_COM3=PATH lets the program find the lamp under a fixed name.
// Runs until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim_lamp.h"

namespace {

void usage() {
  std::fprintf(stderr, "usage: lc8-sim [--link PATH] [--intensity PERCENT] [--ramp-ms MS]\n");
}

bool parseInt(const char *text, int low, int high, int *out) {
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

// Points `link` at `target`, replacing an earlier link but never a file.
bool makeLink(const std::string &target, const std::string &link) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "lc8-sim: %s exists and is not a symbolic link\n", link.c_str());
      return false;
    }
    if (unlink(link.c_str()) != 0) {
      std::fprintf(stderr, "lc8-sim: cannot replace %s: %s\n", link.c_str(), strerror(errno));
      return false;
    }
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "lc8-sim: cannot link %s: %s\n", link.c_str(), strerror(errno));
    return false;
  }
  return true;
}

// Removes the link only while it still points at our terminal: a second
// simulator may have taken the name over.
void removeLink(const std::string &target, const std::string &link) {
  char buffer[4096];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return;
  buffer[n] = '\0';
  if (target == buffer) unlink(link.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  sim::SimLamp::Config config;
  std::string link;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--link" && hasValue) {
      link = argv[++i];
    } else if (arg == "--intensity" && hasValue) {
      if (!parseInt(argv[++i], 0, 100, &config.intensity)) {
        std::fprintf(stderr, "lc8-sim: --intensity takes 0 to 100\n");
        return 2;
      }
    } else if (arg == "--ramp-ms" && hasValue) {
      if (!parseInt(argv[++i], 1, 60000, &config.rampIntervalMs)) {
        std::fprintf(stderr, "lc8-sim: --ramp-ms takes 1 to 60000\n");
        return 2;
      }
    } else {
      usage();
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
  }

  // Block the stop signals before the lamp's thread starts, so that only
  // sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  sim::SimLamp lamp(config);
  lamp.setLogSink([](const std::string &line) {
    std::printf("lc8-sim: %s\n", line.c_str());
    std::fflush(stdout);
  });
  std::string error;
  if (!lamp.start(&error)) {
    std::fprintf(stderr, "lc8-sim: %s\n", error.c_str());
    return 1;
  }
  const std::string path = lamp.path();
  if (!link.empty() && !makeLink(path, link)) return 1;
  std::printf("%s\n", path.c_str());
  std::printf("lc8-sim: lamp on %s%s%s, intensity %d%%\n", path.c_str(),
              link.empty() ? "" : " linked from ", link.c_str(), config.intensity);
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  lamp.stop();
  if (!link.empty()) removeLink(path, link);
  std::printf("lc8-sim: stopped\n");
  return 0;
}
