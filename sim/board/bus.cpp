/*
 * Keeps the process-wide list of simulated boards, together with a table of named extension
 * installers that runs on each new board. On first use the bus singleton fills itself from the
 * ZEL_SIM_BOARD environment variable, and it reports parse errors once on stderr. Boards are held
 * by shared pointer under m_mutex. Removal unplugs them after the lock is released, and count and
 * board look only at boards still plugged. Installers are copied out of their registry before they
 * run, so none runs with extensionsMutex held.
 */
#include "board/bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace sim {

namespace {

// A function-local static, so the registry exists before any static initializer in another file
// calls registerBoardExtension.
std::map<std::string, BoardExtension> &extensions() {
  static std::map<std::string, BoardExtension> registry;
  return registry;
}

std::mutex &extensionsMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

bool registerBoardExtension(const char *name, BoardExtension install) {
  std::lock_guard<std::mutex> lock(extensionsMutex());
  // A second registration under the same name replaces the first. Returning true lets callers
  // initialize a static bool with the call.
  extensions()[name] = install;
  return true;
}

Bus &Bus::instance() {
  static Bus bus;
  return bus;
}

Bus::Bus() {
  const char *text = std::getenv("ZEL_SIM_BOARD");
  std::string errors;
  // An unset variable gives one programmed board; an empty or "none" value gives no board at all.
  for (const BoardConfig &c : parseBoardList(text ? text : "programmed", &errors)) add(c);
  // The bus is made once per process, so this line comes once as well.
  if (!errors.empty()) {
    std::fprintf(stderr, "zel_dll: ZEL_SIM_BOARD=\"%s\": %s (README.md, \"The simulated board\")\n",
                 text ? text : "", errors.c_str());
    std::fflush(stderr);
  }
}

std::shared_ptr<Board> Bus::add(const BoardConfig &config) {
  auto board = std::make_shared<Board>(config);
  if (config.extensions) {
    std::map<std::string, BoardExtension> installers;
    {
      std::lock_guard<std::mutex> lock(extensionsMutex());
      // Copied under the lock, then run without it, so an installer may itself register an
      // extension without deadlocking.
      installers = extensions();
    }
    // std::map iterates in key order, so "display" runs before "fpga", which runs before "fx2".
    for (auto &entry : installers) entry.second(*board);
  }
  // The board is published only after its models are installed, so a reader of the bus never sees
  // it half set up.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_boards.push_back(board);
  return board;
}

void Bus::remove(const std::shared_ptr<Board> &board) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A board that is not on the bus leaves the list unchanged, but it is still unplugged below.
    m_boards.erase(std::remove(m_boards.begin(), m_boards.end(), board), m_boards.end());
  }
  if (board) board->unplug();
}

void Bus::clear() {
  std::vector<std::shared_ptr<Board>> old;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Swapping empties the bus in one step under the lock; the unplug calls then run unlocked.
    old.swap(m_boards);
  }
  for (auto &b : old) b->unplug();
}

std::vector<std::shared_ptr<Board>> Bus::reset(const std::vector<BoardConfig> &configs) {
  clear();
  std::vector<std::shared_ptr<Board>> added;
  for (const BoardConfig &c : configs) added.push_back(add(c));
  return added;
}

std::vector<std::shared_ptr<Board>> Bus::configure(const std::string &text, std::string *errors) {
  return reset(parseBoardList(text, errors));
}

std::size_t Bus::count() const {
  // Counts over a snapshot, so m_mutex is not held while plugged() runs.
  std::vector<std::shared_ptr<Board>> all = boards();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [](const auto &b) { return b->plugged(); }));
}

// The index counts plugged boards only. With A plugged, B unplugged and C plugged, index 1 returns
// C, and index 2 returns null.
std::shared_ptr<Board> Bus::board(std::size_t index) const {
  for (const auto &b : boards()) {
    if (!b->plugged()) continue;
    if (index == 0) return b;
    --index;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Board>> Bus::boards() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_boards;
}

}  // namespace sim
