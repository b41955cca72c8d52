// The process-wide simulated USB bus: the boards the simulator backend of the
// library enumerates, in bus order. Tests configure it through this API; tools
// that see only the library's C interface configure it with ZEL_SIM_BOARD
// (syntax in config.h), read when the bus is first used.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/config.h"

namespace sim {

class Bus {
 public:
  static Bus &instance();

  // Adds a board at the end of the bus; its registered extensions are
  // installed unless the config says otherwise.
  std::shared_ptr<Board> add(const BoardConfig &config);
  void remove(const std::shared_ptr<Board> &board);
  void clear();
  // Replaces every board.
  std::vector<std::shared_ptr<Board>> reset(const std::vector<BoardConfig> &configs);
  // Replaces every board from the ZEL_SIM_BOARD syntax.
  std::vector<std::shared_ptr<Board>> configure(const std::string &text,
                                                std::string *errors = nullptr);

  // Boards present on the bus (unplugged ones are skipped), in bus order.
  std::size_t count() const;
  std::shared_ptr<Board> board(std::size_t index) const;
  std::vector<std::shared_ptr<Board>> boards() const;  // every board, plugged or not

 private:
  Bus();
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<Board>> m_boards;
};

// Board models in other files register an installer that is run on every new
// board (in order of their names, so the result does not depend on link
// order). Use at namespace scope:
//   static const bool registered = sim::registerBoardExtension("i2c", &install);
using BoardExtension = void (*)(Board &);
bool registerBoardExtension(const char *name, BoardExtension install);

// Finds the model an extension installed on a board. The board owns its model
// through the hooks that capture it; the registry only holds it weakly, and
// drops the entries of models that are gone when a new one is added.
template <class Model>
class ModelRegistry {
 public:
  void add(const Board &board, const std::shared_ptr<Model> &model) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_models.begin(); it != m_models.end();)
      it = it->second.expired() ? m_models.erase(it) : ++it;
    m_models[&board] = model;
  }
  // Null when the board has no such model (or no longer has it).
  std::shared_ptr<Model> find(const Board &board) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_models.find(&board);
    return it == m_models.end() ? nullptr : it->second.lock();
  }

 private:
  mutable std::mutex m_mutex;
  std::map<const Board *, std::weak_ptr<Model>> m_models;
};

}  // namespace sim
