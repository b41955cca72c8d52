// TangoStage over a stand-in that lacks LSX_Connect, the first tested name.
#include <gtest/gtest.h>

#include "stage_test_support.h"

namespace {

using MissingEntryTest = StageLogTest;

TEST_F(MissingEntryTest, IncompleteLibraryGetsNoInstanceId) {
  TangoStage stage;
  EXPECT_EQ(TangoStageTestPeer::status(stage), TangoStage::StatusEntryMissing);
  EXPECT_EQ(TangoStageTestPeer::lsid(stage), 0);
  EXPECT_TRUE(log.calls().empty());  // LSX_CreateLSID was not called
}

// The first lookup fails, yet every other name is looked up and called.
TEST_F(MissingEntryTest, FoundEntryPointsAreCalledWithInstanceIdZero) {
  TangoStage stage;
  expectForwardersReachLibrary(stage, log, 0, {"LSX_Connect"});

  log.clear();
  EXPECT_EQ(stage.moveRel(0.001, 0, 0, 0, 1), TANGO_SIM_E_INSTANCE);
  const std::vector<TangoSimCall> calls = log.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_STREQ(calls[0].name, "LSX_MoveRel");
  EXPECT_EQ(calls[0].lsid, 0);
}

TEST_F(MissingEntryTest, DestructorFreesInstanceIdZero) {
  { TangoStage stage; }
  const std::vector<TangoSimCall> calls = log.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_STREQ(calls[0].name, "LSX_FreeLSID");
  EXPECT_EQ(calls[0].lsid, 0);
}

}  // namespace
