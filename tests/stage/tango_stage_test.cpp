// TangoStage over the complete stand-in library (moves at a high simulated
// speed, set by the test's environment).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "stage_test_support.h"

namespace {

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// NaN defaults make an axis that getPos did not fill fail every equality check.
struct Position {
  double x = NAN, y = NAN, z = NAN, a = NAN;
};

Position positionOf(TangoStage &stage) {
  Position p;
  EXPECT_EQ(stage.getPos(&p.x, &p.y, &p.z, &p.a), TANGO_SIM_OK);
  return p;
}

using TangoStageTest = StageLogTest;

// The constructor makes exactly one library call, LSX_CreateLSID, and keeps the id it returns.
TEST_F(TangoStageTest, CompleteLibraryGetsOneInstanceId) {
  TangoStage stage;
  EXPECT_EQ(TangoStageTestPeer::status(stage), TangoStage::StatusOk);
  EXPECT_NE(TangoStageTestPeer::lsid(stage), 0);
  const std::vector<TangoSimCall> calls = log.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_STREQ(calls[0].name, "LSX_CreateLSID");
  EXPECT_EQ(calls[0].lsid, TangoStageTestPeer::lsid(stage));
}

TEST_F(TangoStageTest, EveryForwarderReachesItsOwnEntryPoint) {
  TangoStage stage;
  expectForwardersReachLibrary(stage, log, TangoStageTestPeer::lsid(stage), {});
}

// What the program does: connect on COM1, take the present position as the
// origin, shift back and forth, then return to the origin.
TEST_F(TangoStageTest, RunSequenceReturnsToOrigin) {
  TangoStage stage;
  EXPECT_EQ(stage.connectSimple(1, "COM1", 57600, 0), TANGO_SIM_OK);
  EXPECT_EQ(stage.moveAbs(3.0, -4.0, 0, 0, 1), TANGO_SIM_OK);
  // Declares the point just reached as 0,0, the origin for the moves that follow.
  EXPECT_EQ(stage.setPos(0, 0, 0, 0), TANGO_SIM_OK);
  Position p = positionOf(stage);
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(p.y, 0.0);

  // The first two moves cancel, and the third leaves -0.002 in x and -0.0005 in y. The last adds
  // 0.25 in y, giving 0.2495, checked with DOUBLE_EQ because the sums are rounded.
  EXPECT_EQ(stage.moveRel(-2000 / 1000000.0, -500 / 1000000.0, 0, 0, 1), TANGO_SIM_OK);
  EXPECT_EQ(stage.moveRel(2000 / 1000000.0, 500 / 1000000.0, 0, 0, 1), TANGO_SIM_OK);
  EXPECT_EQ(stage.moveRel(-2000 / 1000000.0, -500 / 1000000.0, 0, 0, 1), TANGO_SIM_OK);
  EXPECT_EQ(stage.moveRel(0.0, 0.25, 0, 0, 1), TANGO_SIM_OK);
  p = positionOf(stage);
  EXPECT_DOUBLE_EQ(p.x, -0.002);
  EXPECT_DOUBLE_EQ(p.y, 0.2495);

  // moveAbs back to the origin brings every axis to exactly 0.
  EXPECT_EQ(stage.moveAbs(0, 0, 0, 0, 1), TANGO_SIM_OK);
  p = positionOf(stage);
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(p.y, 0.0);
  EXPECT_EQ(p.z, 0.0);
  EXPECT_EQ(p.a, 0.0);
}

TEST_F(TangoStageTest, WaitingMoveReturnsOnlyAfterArrival) {
  TangoStage stage;
  ASSERT_EQ(stage.connectSimple(1, "COM1", 57600, 0), TANGO_SIM_OK);
  log.clear();
  ASSERT_EQ(stage.moveRel(2.0, -1.0, 0, 0, 1), TANGO_SIM_OK);
  const int64_t returned = nowNs();

  const std::vector<TangoSimCall> moves = log.callsTo("LSX_MoveRel");
  ASSERT_EQ(moves.size(), 1u);
  const TangoSimCall &move = moves[0];
  // The longest axis travel (2 mm) at the speed the environment sets.
  const double speed = 1000.0;
  EXPECT_NEAR(static_cast<double>(move.motionEndNs - move.motionStartNs), 2.0 / speed * 1e9, 2);
  // With wait 1, both the logged return time and the time seen here fall at or after the end of
  // motion.
  EXPECT_GE(move.returnedNs, move.motionEndNs);
  EXPECT_GE(returned, move.motionEndNs);
  EXPECT_DOUBLE_EQ(move.x, 2.0);
  EXPECT_DOUBLE_EQ(move.y, -1.0);
}

// Without wait the call hands the move over; the next move starts only when
// the stage has arrived.
TEST_F(TangoStageTest, NextMoveStartsAfterTheRunningOneEnds) {
  TangoStage stage;
  ASSERT_EQ(stage.connectSimple(1, "COM1", 57600, 0), TANGO_SIM_OK);
  log.clear();
  // Wait 0 returns at once, and the following moveAbs must start no earlier than this move's end.
  ASSERT_EQ(stage.moveRel(5.0, 0, 0, 0, 0), TANGO_SIM_OK);
  ASSERT_EQ(stage.moveAbs(0, 0, 0, 0, 1), TANGO_SIM_OK);
  const std::vector<TangoSimCall> calls = log.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_GT(calls[0].motionEndNs, calls[0].motionStartNs);
  EXPECT_GE(calls[1].motionStartNs, calls[0].motionEndNs);
  const Position p = positionOf(stage);
  EXPECT_EQ(p.x, 0.0);
}

TEST_F(TangoStageTest, StageRefusesMotionWithoutConnectionOrWithBadValues) {
  TangoStage stage;
  EXPECT_EQ(stage.moveRel(1, 0, 0, 0, 1), TANGO_SIM_E_NOT_CONNECTED);
  EXPECT_EQ(stage.setPos(1, 0, 0, 0), TANGO_SIM_E_NOT_CONNECTED);
  // The stage port button: disconnect first, even with nothing connected.
  EXPECT_EQ(stage.disconnect(), TANGO_SIM_OK);
  // A null port name is an argument error, while a port other than COM1, here COM7, also connects.
  EXPECT_EQ(stage.connectSimple(1, nullptr, 57600, 0), TANGO_SIM_E_ARGUMENT);
  EXPECT_EQ(stage.connectSimple(1, "COM7", 57600, 0), TANGO_SIM_OK);
  ASSERT_EQ(stage.setPos(1.5, 2.5, 0, 0), TANGO_SIM_OK);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN, infinity and a distance of 2e6 are all refused, and none of them moves the stage from
  // 1.5, 2.5.
  EXPECT_EQ(stage.moveRel(nan, 0, 0, 0, 1), TANGO_SIM_E_ARGUMENT);
  EXPECT_EQ(stage.moveAbs(0, inf, 0, 0, 1), TANGO_SIM_E_ARGUMENT);
  EXPECT_EQ(stage.moveRel(2e6, 0, 0, 0, 1), TANGO_SIM_E_ARGUMENT);
  EXPECT_EQ(stage.setPos(0, 0, nan, 0), TANGO_SIM_E_ARGUMENT);
  Position p = positionOf(stage);
  EXPECT_EQ(p.x, 1.5);
  EXPECT_EQ(p.y, 2.5);

  // The position set earlier survives a disconnect and a reconnect on another port.
  EXPECT_EQ(stage.disconnect(), TANGO_SIM_OK);
  EXPECT_EQ(stage.moveAbs(0, 0, 0, 0, 1), TANGO_SIM_E_NOT_CONNECTED);
  EXPECT_EQ(stage.connectSimple(1, "COM1", 57600, 0), TANGO_SIM_OK);
  p = positionOf(stage);
  EXPECT_EQ(p.x, 1.5);
}

TEST_F(TangoStageTest, InstancesAreSeparateAndFreedByTheDestructor) {
  int firstId = 0;
  {
    TangoStage first;
    TangoStage second;
    firstId = TangoStageTestPeer::lsid(first);
    EXPECT_NE(firstId, TangoStageTestPeer::lsid(second));
    ASSERT_EQ(first.connectSimple(1, "COM1", 57600, 0), TANGO_SIM_OK);
    // A connection belongs to one instance, so first's connection does not let second move.
    EXPECT_EQ(second.moveRel(1, 0, 0, 0, 1), TANGO_SIM_E_NOT_CONNECTED);
  }
  // Objects in a block are destroyed in reverse order, so second's id is freed first and first's
  // last.
  const std::vector<TangoSimCall> freed = log.callsTo("LSX_FreeLSID");
  ASSERT_EQ(freed.size(), 2u);
  EXPECT_EQ(freed[1].lsid, firstId);  // destroyed last
  EXPECT_EQ(freed[1].result, TANGO_SIM_OK);
}

}  // namespace
