// TangoStage with no Tango_DLL on the library path.
#include <gtest/gtest.h>

#include "stage_test_support.h"

namespace {

TEST(NoLibraryTest, EveryForwarderAnswersMinusOne) {
  TangoStage stage;
  EXPECT_EQ(TangoStageTestPeer::status(stage), TangoStage::StatusLoadFailed);
  EXPECT_EQ(TangoStageTestPeer::lsid(stage), 0);
  for (const ForwarderCall &forwarder : allForwarders()) {
    EXPECT_EQ(forwarder.call(stage), -1) << "table position " << forwarder.position;
  }
  EXPECT_EQ(stage.connectSimple(1, "COM1", 57600, 0), -1);
  EXPECT_EQ(stage.moveRel(0.001, 0, 0, 0, 1), -1);
}

TEST(NoLibraryTest, DestructorAfterFailedLoadIsHarmless) {
  { TangoStage first; }
  TangoStage second;  // a later wrapper tries again and fails the same way
  EXPECT_EQ(TangoStageTestPeer::status(second), TangoStage::StatusLoadFailed);
}

}  // namespace
