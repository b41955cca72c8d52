// One-line notices on standard error for what the person at the terminal can
// fix or must know: a mistyped setting, the simulated board in place of a
// real one, no board at all, a board whose device node may not be opened, a
// missing boot image. Callers still learn everything from the results; these
// lines only say why. Each distinct line is written once per process, since
// the library repeats the same open or lookup many times.
#pragma once

#include <string>

namespace zel {

// Writes `line` and a newline to standard error unless this process wrote the
// same line before; true when it wrote. Safe from any thread.
bool noticeOnce(const std::string &line);

// Why this user may not open a device node, as far as the node and the group
// database tell.
struct DeniedAccess {
  enum class Reason {
    NoRule,         // the node is not opened to a group: no udev rule took it
    NotInGroup,     // opened to `group` (and the seat's user), and `user` is neither
    NotYetInGroup,  // `user` is in `group`, but this login began before that
  };
  Reason reason = Reason::NoRule;
  std::string user;
  std::string group;
};

// A board that is present but whose device node this user may not open;
// `device` names it (ids and node).
std::string accessDeniedNotice(const std::string &device, const DeniedAccess &why = {});

// A blank board, and no boot image at `path` to bring it up.
std::string missingBootImageNotice(const std::string &path);

// ZEL_USB_BACKEND=sim chose the simulated board: no real board is driven.
std::string simulatedBoardNotice();

// ZEL_SIM_BOARD is set to `value` while another backend than the simulated
// one drives the bus: the boards it describes do not exist.
std::string simBoardIgnoredNotice(const std::string &value);

// No board answered; `lookedFor` says what the backend looked for, `section`
// is the README section that tells more.
std::string noBoardNotice(const std::string &lookedFor, const std::string &section);

}  // namespace zel
