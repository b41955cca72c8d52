/*
 * Models stage controllers as a map from instance id to a connected flag and a single Motion, all
 * guarded by one mutex. No live position is stored: each read interpolates the current Motion at
 * the present steady-clock time, and a finished move simply leaves from and to fixed. setPos and
 * move first wait, without the lock, for the running motion to end and only then replace it, so
 * moves on one instance run one after another. The speed is fixed when shared() is first called,
 * taken from the environment or the default.
 */
#include "stage_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "tango_sim.h"

namespace tangosim {
namespace {

// Far beyond any stage's travel; keeps every move's duration representable.
constexpr double kMaxCoordinateMm = 1e6;
// These bound TANGO_SIM_SPEED_MM_S; outside them the default is used, which also keeps travel
// divided by speed finite.
constexpr double kMinSpeed = 1e-3;
constexpr double kMaxSpeed = 1e6;

// Rejects NaN, infinities, and any axis beyond 1e6 mm in either direction.
bool valid(const Axes &p) {
  for (double v : {p.x, p.y, p.z, p.a}) {
    if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinateMm) return false;
  }
  return true;
}

}  // namespace

Axes Motion::positionAt(Clock::time_point t) const {
  // end is tested first, so a motion at rest (start == end) returns to rather than from.
  if (t >= end) return to;
  if (t <= start) return from;
  // The fraction of time elapsed; for example, 1 s into a 4 s move from x=0 to x=20 gives f=0.25
  // and x=5.
  const double f = std::chrono::duration<double>(t - start) / (end - start);
  return {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f, from.z + (to.z - from.z) * f,
          from.a + (to.a - from.a) * f};
}

double speedFromEnvironment() {
  const char *text = std::getenv(TANGO_SIM_SPEED_ENV);
  if (text == nullptr) return TANGO_SIM_DEFAULT_SPEED_MM_S;
  char *end = nullptr;
  const double speed = std::strtod(text, &end);
  // The whole string must parse and lie within [1e-3, 1e6]. The negated comparison also sends NaN
  // to the default, and so do inputs like "5mm" or "0".
  if (end == text || *end != '\0' || !(speed >= kMinSpeed && speed <= kMaxSpeed)) {
    return TANGO_SIM_DEFAULT_SPEED_MM_S;
  }
  return speed;
}

StageModel::StageModel(double speedMmPerS) : m_speed(speedMmPerS) {}

StageModel &StageModel::shared() {
  static StageModel model(speedFromEnvironment());
  return model;
}

int StageModel::create(int *lsid) {
  if (lsid == nullptr) return TANGO_SIM_E_ARGUMENT;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Ids start at 1 and are never reused, even after release.
  const int id = m_nextLsid++;
  const Clock::time_point now = Clock::now();
  Controller &c = m_controllers[id];
  // A new instance is at rest at the origin and not connected, so position and move calls fail
  // until connect.
  c.motion.start = c.motion.end = now;
  *lsid = id;
  return TANGO_SIM_OK;
}

int StageModel::release(int lsid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_controllers.erase(lsid) == 1 ? TANGO_SIM_OK : TANGO_SIM_E_INSTANCE;
}

int StageModel::connect(int lsid) {
  return setConnected(lsid, true);
}

int StageModel::disconnect(int lsid) {
  return setConnected(lsid, false);
}

int StageModel::setConnected(int lsid, bool connected) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_controllers.find(lsid);
  if (it == m_controllers.end()) return TANGO_SIM_E_INSTANCE;
  it->second.connected = connected;
  return TANGO_SIM_OK;
}

StageModel::Controller *StageModel::waitIdle(std::unique_lock<std::mutex> &lock, int lsid,
                                             int *error) {
  for (;;) {
    const auto it = m_controllers.find(lsid);
    if (it == m_controllers.end()) {
      *error = TANGO_SIM_E_INSTANCE;
      return nullptr;
    }
    if (!it->second.connected) {
      *error = TANGO_SIM_E_NOT_CONNECTED;
      return nullptr;
    }
    // Sleeps until the current end and then checks again, because while unlocked another caller
    // may release or disconnect the instance or start a new motion.
    const Clock::time_point end = it->second.motion.end;
    if (Clock::now() >= end) return &it->second;
    lock.unlock();
    std::this_thread::sleep_until(end);
    lock.lock();
  }
}

int StageModel::setPos(int lsid, const Axes &p) {
  if (!valid(p)) return TANGO_SIM_E_ARGUMENT;
  std::unique_lock<std::mutex> lock(m_mutex);
  int error = TANGO_SIM_OK;
  Controller *c = waitIdle(lock, lsid, &error);
  if (c == nullptr) return error;
  c->motion.from = c->motion.to = p;
  return TANGO_SIM_OK;
}

int StageModel::move(int lsid, const Axes &values, bool relative, bool wait, Motion *started) {
  if (!valid(values)) return TANGO_SIM_E_ARGUMENT;
  std::unique_lock<std::mutex> lock(m_mutex);
  int error = TANGO_SIM_OK;
  Controller *c = waitIdle(lock, lsid, &error);
  if (c == nullptr) return error;

  // The move starts from the previous target, which waitIdle has ensured is already reached.
  const Axes from = c->motion.to;
  const Axes to =
      relative ? Axes{from.x + values.x, from.y + values.y, from.z + values.z, from.a + values.a}
               : values;
  // A relative move can push a valid start past the bound, so the target is checked again.
  if (!valid(to)) return TANGO_SIM_E_ARGUMENT;
  // The axes run together at the set speed; the longest travel sets the time.
  const double travel = std::max({std::fabs(to.x - from.x), std::fabs(to.y - from.y),
                                  std::fabs(to.z - from.z), std::fabs(to.a - from.a)});
  // For example, at 5 mm/s a move of 10 in x and 3 in y takes 10/5 = 2 s, and every axis runs over
  // those 2 s.
  const auto duration =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(travel / m_speed));
  const Clock::time_point now = Clock::now();
  // The motion is set before unlocking, so getPos on another thread sees the interpolated progress
  // while this call sleeps.
  c->motion = Motion{from, to, now, now + duration};
  if (started != nullptr) *started = c->motion;
  const Clock::time_point end = c->motion.end;
  lock.unlock();
  // Sleeps without the lock, so other instances and position reads carry on during a waited move.
  if (wait) std::this_thread::sleep_until(end);
  return TANGO_SIM_OK;
}

int StageModel::getPos(int lsid, Axes *out) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_controllers.find(lsid);
  if (it == m_controllers.end()) return TANGO_SIM_E_INSTANCE;
  if (!it->second.connected) return TANGO_SIM_E_NOT_CONNECTED;
  *out = it->second.motion.positionAt(Clock::now());
  return TANGO_SIM_OK;
}

bool StageModel::commanded(int lsid, Axes *out) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_controllers.find(lsid);
  if (it == m_controllers.end()) return false;
  *out = it->second.motion.to;
  return true;
}

}  // namespace tangosim
