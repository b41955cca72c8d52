/*
 * Supplies the stage tests' shared helpers. A table expanded from tango_entry_points.def holds one
 * caller per forwarder, with its position and entry name, each calling a TangoStage member with
 * value-initialised arguments. SimLog loads Tango_DLL through its own handle and resolves the
 * three log functions. expectForwardersReachLibrary clears that log before each forwarder and
 * compares what the call recorded with the forwarder's result.
 */
#include "stage_test_support.h"

#include <gtest/gtest.h>

namespace {

// Params{}... value-initialises every parameter, giving zeros and null pointers whatever the
// forwarder's signature.
template <typename... Params>
int callWithDefaults(TangoStage &stage, int (TangoStage::*forwarder)(Params...)) {
  return (stage.*forwarder)(Params{}...);
}

}  // namespace

const std::vector<ForwarderCall> &allForwarders() {
  static const std::vector<ForwarderCall> calls = {
#define TANGO_ENTRY(position, name, forwarder, tested, arity, kinds) \
  {position, #name, [](TangoStage &s) { return callWithDefaults(s, &TangoStage::forwarder); }},
#define TANGO_UNNAMED(position, forwarder, arity, kinds) \
  {position, nullptr, [](TangoStage &s) { return callWithDefaults(s, &TangoStage::forwarder); }},
#include "tango_entry_points.def"
  };
  return calls;
}

SimLog::SimLog() : m_library(QStringLiteral("Tango_DLL")) {
  if (!m_library.load()) return;
  m_count = reinterpret_cast<TangoSimCallCountFn>(m_library.resolve("TangoSim_CallCount"));
  m_get = reinterpret_cast<TangoSimGetCallFn>(m_library.resolve("TangoSim_GetCall"));
  m_clear = reinterpret_cast<TangoSimClearLogFn>(m_library.resolve("TangoSim_ClearLog"));
  // available() tests only m_count, so it is nulled unless both other functions were found too.
  if (m_get == nullptr || m_clear == nullptr) m_count = nullptr;
}

void SimLog::clear() const {
  if (available()) m_clear();
}

std::vector<TangoSimCall> SimLog::calls() const {
  std::vector<TangoSimCall> out;
  if (!available()) return out;
  const int n = m_count();
  for (int i = 0; i < n; ++i) {
    TangoSimCall call{};
    if (m_get(i, &call) == 0) out.push_back(call);
  }
  return out;
}

std::vector<TangoSimCall> SimLog::callsTo(const std::string &name) const {
  std::vector<TangoSimCall> out;
  for (const TangoSimCall &call : calls()) {
    if (name == call.name) out.push_back(call);
  }
  return out;
}

void expectForwardersReachLibrary(TangoStage &stage, const SimLog &log, int lsid,
                                  const std::set<std::string> &missing) {
  ASSERT_TRUE(log.available());
  int reached = 0;
  for (const ForwarderCall &forwarder : allForwarders()) {
    SCOPED_TRACE("table position " + std::to_string(forwarder.position));
    log.clear();
    const int result = forwarder.call(stage);
    const std::vector<TangoSimCall> calls = log.calls();
    if (forwarder.entryName == nullptr || missing.count(forwarder.entryName) != 0) {
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_STREQ(calls[0].name, forwarder.entryName);
    EXPECT_EQ(calls[0].lsid, lsid);
    EXPECT_EQ(calls[0].result, result);
    ++reached;
  }
  // The count is the 225 named positions, less the two lifecycle names that have no forwarder,
  // less those missing. With only LSX_Connect missing, 222 must be reached.
  EXPECT_EQ(reached, 225 - 2 - static_cast<int>(missing.size()));
}
