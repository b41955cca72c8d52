// The simulated XY stage controller behind the stand-in Tango_DLL: controller
// instances, their connection, and motion paced by the monotonic clock.
#pragma once

#include <chrono>
#include <map>
#include <mutex>

namespace tangosim {

using Clock = std::chrono::steady_clock;

struct Axes {
  double x = 0, y = 0, z = 0, a = 0;
};

// A move as start/target/duration; a stage at rest has start == end.
struct Motion {
  Axes from;
  Axes to;
  Clock::time_point start;
  Clock::time_point end;

  Axes positionAt(Clock::time_point t) const;
};

class StageModel {
 public:
  explicit StageModel(double speedMmPerS);

  // The one model behind the library's exports; its speed comes from
  // TANGO_SIM_SPEED_MM_S (mm/s), else the default.
  static StageModel &shared();

  int create(int *lsid);
  int release(int lsid);
  int connect(int lsid);
  int disconnect(int lsid);
  // The present position becomes p (after a running move has ended).
  int setPos(int lsid, const Axes &p);
  // One move at a time: a move waits for the previous one to end, then starts;
  // with wait it returns when the stage arrives. started receives the motion.
  int move(int lsid, const Axes &values, bool relative, bool wait, Motion *started);
  int getPos(int lsid, Axes *out) const;
  // Where the instance is or is heading; false when there is no such instance.
  bool commanded(int lsid, Axes *out) const;

  double speed() const { return m_speed; }

 private:
  struct Controller {
    bool connected = false;
    Motion motion;
  };

  // Waits (without the lock) until the instance is at rest; returns it, or a
  // result code through error when it vanished or is not connected.
  Controller *waitIdle(std::unique_lock<std::mutex> &lock, int lsid, int *error);
  int setConnected(int lsid, bool connected);

  const double m_speed;
  mutable std::mutex m_mutex;
  std::map<int, Controller> m_controllers;
  int m_nextLsid = 1;
};

double speedFromEnvironment();

}  // namespace tangosim
