/*
 * Builds the text of the library's one-line terminal notices and writes each distinct line to
 * standard error at most once per process. The builder functions only return strings and write
 * nothing. Writing goes through noticeOnce, which keeps every line already written in a set shared
 * by all threads under one mutex.
 */
#include "notices.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace zel {

bool noticeOnce(const std::string &line) {
  static std::mutex mutex;
  static std::set<std::string> written;
  std::lock_guard<std::mutex> lock(mutex);
  // insert reports false in its second member when the same text is already in the set, so a
  // repeat returns before printing; the set only grows and keeps every line for the life of the
  // process.
  if (!written.insert(line).second) return false;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return true;
}

std::string accessDeniedNotice(const std::string &device, const DeniedAccess &why) {
  const std::string start = "zel_dll: no permission to open USB device " + device;
  // The closing parenthesis here ends the parenthesis each message opens, e.g. NotYetInGroup for
  // user u, group g ends "...began before that (log in again; README.md, "Using a real board")".
  const std::string readme = "README.md, \"Using a real board\")";
  switch (why.reason) {
    case DeniedAccess::Reason::NoRule:
      break;
    case DeniedAccess::Reason::NotInGroup:
      return start + ": the udev rule is in place, but user " + why.user + " is not in the group " +
             why.group + " and has no seat here (adduser " + why.user + " " + why.group +
             ", then log in again; " + readme;
    case DeniedAccess::Reason::NotYetInGroup:
      return start + ": user " + why.user + " is in the group " + why.group +
             ", but this login began before that (log in again; " + readme;
  }
  // Reached for NoRule, which only breaks out of the switch, and so also for a default-constructed
  // DeniedAccess.
  return start + "; install the udev rule (" + readme;
}

std::string missingBootImageNotice(const std::string &path) {
  return "zel_dll: the board is blank and its boot image " + path +
         " is missing (it is read from the working folder; README.md, \"Board firmware\")";
}

std::string simulatedBoardNotice() {
  return "zel_dll: ZEL_USB_BACKEND=\"sim\": driving the simulated board, not a real one "
         "(README.md, \"The simulated board\")";
}

std::string simBoardIgnoredNotice(const std::string &value) {
  return "zel_dll: ZEL_SIM_BOARD=\"" + value +
         "\" has no effect without ZEL_USB_BACKEND=sim; using libusb (README.md, \"The simulated "
         "board\")";
}

std::string noBoardNotice(const std::string &lookedFor, const std::string &section) {
  return "zel_dll: no board answered; looked for " + lookedFor + " (README.md, \"" + section +
         "\")";
}

}  // namespace zel
