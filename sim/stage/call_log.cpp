/*
 * Keeps one process-wide, mutex-guarded list of call records; append drops the oldest once
 * TANGO_SIM_LOG_CAPACITY records are held, so index 0 in get names the oldest record still kept.
 */
#include "call_log.h"

namespace tangosim {

CallLog &CallLog::shared() {
  static CallLog log;
  return log;
}

void CallLog::append(const TangoSimCall &call) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // With capacity 4096, the 4097th append evicts record 0 and every index shifts down by one.
  if (m_calls.size() == TANGO_SIM_LOG_CAPACITY) m_calls.pop_front();
  m_calls.push_back(call);
}

int CallLog::size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_calls.size());
}

bool CallLog::get(int index, TangoSimCall *out) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (out == nullptr || index < 0 || index >= static_cast<int>(m_calls.size())) return false;
  *out = m_calls[static_cast<std::size_t>(index)];
  return true;
}

void CallLog::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.clear();
}

}  // namespace tangosim
