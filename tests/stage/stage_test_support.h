// Helpers shared by the stage tests: a view of the wrapper's fixed state, a
// caller for every forwarder, and the stand-in library's call log.
#pragma once

#include <gtest/gtest.h>

#include <QLibrary>
#include <set>
#include <string>
#include <vector>

#include "tango_sim.h"
#include "tangostage.h"

class TangoStageTestPeer {
 public:
  static TangoStage::StageStatus status(const TangoStage &stage) { return stage.m_status; }
  static int lsid(const TangoStage &stage) { return stage.m_lsid; }
};

// One forwarder of the table, called with value-initialised arguments (zeros
// and null pointers).
struct ForwarderCall {
  int position;
  const char *entryName;  // null for a position without a name
  int (*call)(TangoStage &stage);
};
const std::vector<ForwarderCall> &allForwarders();

// The stand-in's call log, read through a handle of our own, which also keeps
// the library loaded while wrappers come and go.
class SimLog {
 public:
  SimLog();
  bool available() const { return m_count != nullptr; }
  void clear() const;
  std::vector<TangoSimCall> calls() const;
  // Records whose entry point is name.
  std::vector<TangoSimCall> callsTo(const std::string &name) const;

 private:
  QLibrary m_library;
  TangoSimCallCountFn m_count = nullptr;
  TangoSimGetCallFn m_get = nullptr;
  TangoSimClearLogFn m_clear = nullptr;
};

// A test that reads the stand-in's call log, emptied before each test.
class StageLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log.available()) << "the stand-in Tango_DLL is not on the library path";
    log.clear();
  }
  SimLog log;
};

// Calls every forwarder in table order and checks that each named one whose
// entry point is not in missing reaches exactly its own entry point once,
// passing lsid and returning the entry point's result, while the others answer
// -1 and reach nothing.
void expectForwardersReachLibrary(TangoStage &stage, const SimLog &log, int lsid,
                                  const std::set<std::string> &missing);
