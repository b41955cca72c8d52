// The exports of the stand-in Tango_DLL: every named entry point of the table,
// each logged. The connection, position and move entry points drive the
// simulated stage; all others answer 0 and change nothing.

#include <cstring>
#include <mutex>

#include "call_log.h"
#include "stage_model.h"
#include "tango_entry_points.h"
#include "tango_sim.h"

// Gives the exported symbols C names and default visibility, so they stay visible even when the
// library is built with hidden visibility by default.
#define TANGO_SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace tangosim {
namespace {

// Counts nanoseconds from the steady clock's epoch, so these times compare only with other
// steady-clock readings.
int64_t nanoseconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// What a handler tells the log beyond its result.
struct CallInfo {
  explicit CallInfo(int id) : lsid(id) {}
  int lsid;
  bool moved = false;  // a move started: motion holds it
  // MoveHandler fills this through StageModel::move; logCall reads it only when moved is true.
  Motion motion;
};

// This is the fallback for every entry point without a specialization: it ignores its arguments
// and returns TANGO_SIM_OK, so the call is logged but the stage is untouched.
template <int Position>
struct Handler {
  template <typename... Args>
  static int call(CallInfo &, Args...) {
    return TANGO_SIM_OK;
  }
};

template <>
struct Handler<tango::LSX_Connect> {
  static int call(CallInfo &c) { return StageModel::shared().connect(c.lsid); }
};

template <>
struct Handler<tango::LSX_ConnectSimple> {
  // Any port name will do; interface type, baud rate and the show flag are
  // accepted as given.
  static int call(CallInfo &c, int, const char *port, int, int) {
    // The port is checked before connecting, so a null port leaves the instance's connection state
    // as it was.
    if (port == nullptr) return TANGO_SIM_E_ARGUMENT;
    return StageModel::shared().connect(c.lsid);
  }
};

template <>
struct Handler<tango::LSX_ConnectEx> {
  static int call(CallInfo &c, void *) { return StageModel::shared().connect(c.lsid); }
};

template <>
struct Handler<tango::LSX_Disconnect> {
  static int call(CallInfo &c) { return StageModel::shared().disconnect(c.lsid); }
};

template <>
struct Handler<tango::LSX_SetPos> {
  static int call(CallInfo &c, double x, double y, double z, double a) {
    return StageModel::shared().setPos(c.lsid, {x, y, z, a});
  }
};

template <bool Relative>
struct MoveHandler {
  // Shared by MoveAbs and MoveRel. Only a wait value of exactly 1 blocks until arrival; any other
  // value returns as soon as the motion is set.
  static int call(CallInfo &c, double x, double y, double z, double a, int wait) {
    const int result =
        StageModel::shared().move(c.lsid, {x, y, z, a}, Relative, wait == 1, &c.motion);
    // A failed move leaves moved false, so its record keeps both motion times at 0.
    c.moved = result == TANGO_SIM_OK;
    return result;
  }
};

template <>
struct Handler<tango::LSX_MoveAbs> : MoveHandler<false> {};
template <>
struct Handler<tango::LSX_MoveRel> : MoveHandler<true> {};

template <>
struct Handler<tango::LSX_GetPos> {
  // Each output pointer may be null on its own; on an error none of them is written.
  static int call(CallInfo &c, double *x, double *y, double *z, double *a) {
    Axes p;
    const int result = StageModel::shared().getPos(c.lsid, &p);
    if (result != TANGO_SIM_OK) return result;
    if (x != nullptr) *x = p.x;
    if (y != nullptr) *y = p.y;
    if (z != nullptr) *z = p.z;
    if (a != nullptr) *a = p.a;
    return TANGO_SIM_OK;
  }
};

struct Hook {
  std::mutex mutex;  // held while the hook runs, so removing it waits for it
  TangoSimCallHook fn = nullptr;
  void *user = nullptr;
};

Hook &hook() {
  static Hook h;
  return h;
}

void entered(const char *name) {
  Hook &h = hook();
  std::lock_guard<std::mutex> lock(h.mutex);
  // The hook runs under the hook mutex, so TangoSim_SetCallHook blocks until it returns, and a
  // hook entering an LSX_* function would lock this same mutex again on its own thread.
  if (h.fn != nullptr) h.fn(name, h.user);
}

void logCall(const char *name, const CallInfo &info, int result, Clock::time_point called) {
  TangoSimCall record{};
  // The record is zero-initialized and at most size minus one bytes are copied, so name stays
  // terminated; longer names are cut to 39 characters.
  std::strncpy(record.name, name, sizeof record.name - 1);
  record.lsid = info.lsid;
  record.result = result;
  record.calledNs = nanoseconds(called);
  record.returnedNs = nanoseconds(Clock::now());
  if (info.moved) {
    record.motionStartNs = nanoseconds(info.motion.start);
    record.motionEndNs = nanoseconds(info.motion.end);
  }
  Axes p;
  // This is read after the handler ran, so it shows the target of a move that just started; for an
  // unknown or freed id, x, y, z and a stay 0.
  if (StageModel::shared().commanded(info.lsid, &p)) {
    record.x = p.x;
    record.y = p.y;
    record.z = p.z;
    record.a = p.a;
  }
  CallLog::shared().append(record);
}

template <int Position, typename... Args>
int dispatch(const char *name, int lsid, Args... args) {
  // The hook runs before the clock is read, so time spent in the hook is not counted between
  // calledNs and returnedNs.
  entered(name);
  const Clock::time_point called = Clock::now();
  CallInfo info{lsid};
  const int result = Handler<Position>::call(info, args...);
  logCall(name, info, result, called);
  return result;
}

}  // namespace
}  // namespace tangosim

// Expands each row of tango_entry_points.def into an exported function. It takes lsid plus the
// parameter list built from the row's arity and kinds, and forwards them to dispatch with the
// row's position; the stringized name becomes the logged name.
#define TANGO_ENTRY(position, name, forwarder, tested, arity, kinds)                \
  TANGO_SIM_EXPORT int name(int lsid TANGO_LEAD_PARAMS_##arity kinds) {             \
    return tangosim::dispatch<position>(#name, lsid TANGO_LEAD_ARGS_##arity kinds); \
  }
#include "tango_entry_points.def"

// The record carries the id just written, or 0 when create failed, for example on a null pointer.
TANGO_SIM_EXPORT int LSX_CreateLSID(int *lsid) {
  tangosim::entered("LSX_CreateLSID");
  const tangosim::Clock::time_point called = tangosim::Clock::now();
  const int result = tangosim::StageModel::shared().create(lsid);
  tangosim::CallInfo info{result == TANGO_SIM_OK ? *lsid : 0};
  tangosim::logCall("LSX_CreateLSID", info, result, called);
  return result;
}

TANGO_SIM_EXPORT int LSX_FreeLSID(int lsid) {
  tangosim::entered("LSX_FreeLSID");
  const tangosim::Clock::time_point called = tangosim::Clock::now();
  const int result = tangosim::StageModel::shared().release(lsid);
  // The call is logged after release, so commanded finds no instance and the record's position
  // stays 0.
  tangosim::logCall("LSX_FreeLSID", tangosim::CallInfo{lsid}, result, called);
  return result;
}

TANGO_SIM_EXPORT int32_t TangoSim_CallCount(void) {
  return tangosim::CallLog::shared().size();
}

TANGO_SIM_EXPORT int32_t TangoSim_GetCall(int32_t index, TangoSimCall *out) {
  // Turns the bool into the header's 0 or -1 result.
  return tangosim::CallLog::shared().get(index, out) ? 0 : -1;
}

TANGO_SIM_EXPORT void TangoSim_ClearLog(void) {
  tangosim::CallLog::shared().clear();
}

TANGO_SIM_EXPORT void TangoSim_SetCallHook(TangoSimCallHook fn, void *user) {
  tangosim::Hook &h = tangosim::hook();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.fn = fn;
  h.user = user;
}
