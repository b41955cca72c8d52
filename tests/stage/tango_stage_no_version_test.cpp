// TangoStage over a stand-in that lacks only LSX_GetDLLVersionString, one of
// the two optional names.
#include <gtest/gtest.h>

#include "stage_test_support.h"

namespace {

using NoVersionTest = StageLogTest;

TEST_F(NoVersionTest, OptionalEntryMissingKeepsLibraryUsable) {
  TangoStage stage;
  EXPECT_EQ(TangoStageTestPeer::status(stage), TangoStage::StatusOk);
  const int lsid = TangoStageTestPeer::lsid(stage);
  EXPECT_NE(lsid, 0);
  EXPECT_EQ(log.callsTo("LSX_CreateLSID").size(), 1u);

  char version[64] = {};
  EXPECT_EQ(stage.getDLLVersionString(version, sizeof version), -1);
  expectForwardersReachLibrary(stage, log, lsid, {"LSX_GetDLLVersionString"});
}

}  // namespace
