// Record of every call the simulated stage library received, for tests.
#pragma once

#include <deque>
#include <mutex>

#include "tango_sim.h"

namespace tangosim {

class CallLog {
 public:
  static CallLog &shared();

  void append(const TangoSimCall &call);
  int size() const;
  bool get(int index, TangoSimCall *out) const;
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::deque<TangoSimCall> m_calls;  // at most TANGO_SIM_LOG_CAPACITY, oldest first
};

}  // namespace tangosim
