// The entry-point table that the wrapper and the stand-in library are both
// generated from (tango_entry_points.def), against an independent copy of the
// vendor library's names, written out by hand: a misspelt name or a wrong
// tested flag in the generated table would otherwise pass unseen, since the
// wrapper would look up exactly what the stand-in exports.
#include <gtest/gtest.h>

#include <QLibrary>
#include <set>
#include <string>
#include <vector>

#include "stage_test_support.h"
#include "tango_entry_points.h"

namespace {

// Table positions 1 to 230; null where a position has no name.
// clang-format off
const char *const kNames[230] = {
    /*   1 */ "LSX_Connect", "LSX_ConnectSimple", "LSX_ConnectEx", "LSX_Disconnect", "LSX_GetDLLVersionString",
    /*   6 */ "LSX_LoadConfig", "LSX_SaveConfig", "LSX_MoveAbs", "LSX_MoveRel", "LSX_Calibrate",
    /*  11 */ "LSX_RMeasure", "LSX_SetPitch", "LSX_SetPos", "LSX_SetActiveAxes", "LSX_SetVel",
    /*  16 */ "LSX_SetAccel", "LSX_SetReduction", "LSX_SetDelay", "LSX_SetSwitchPolarity", "LSX_SetSwitchActive",
    /*  21 */ "LSX_SetJoystickOn", "LSX_SetJoystickOff", "LSX_SoftwareReset", "LSX_SetDigitalOutput", "LSX_GetDigitalInputs",
    /*  26 */ "LSX_SetAnalogOutput", "LSX_GetAnalogInput", "LSX_GetHdiKeys", "LSX_SetLimit", "LSX_SetLimitControl",
    /*  31 */ "LSX_GetPos", "LSX_GetStatus", "LSX_GetEncoderMask", "LSX_StopAxes", "LSX_SetAbortFlag",
    /*  36 */ "LSX_MoveRelSingleAxis", "LSX_MoveAbsSingleAxis", "LSX_SetControlPars", "LSX_SetMotorCurrent", "LSX_SetVelSingleAxis",
    /*  41 */ "LSX_SetAccelSingleAxis", "LSX_CalibrateEx", "LSX_RMeasureEx", "LSX_SetShowProt", "LSX_GetAnalogInputs2",
    /*  46 */ "LSX_SendString", "LSX_SetSpeedPoti", "LSX_SetTVRMode", "LSX_SetAutoStatus", "LSX_GetStatusAxis",
    /*  51 */ "LSX_SetDigIO_Off", "LSX_SetDigIO_Polarity", "LSX_SetDigIO_EmergencyStop", "LSX_SetDigIO_Distance", "LSX_SetDimensions",
    /*  56 */ "LSX_MoveRelShort", "LSX_SetEncoderPeriod", "LSX_SetJoystickDir", "LSX_SetEncoderMask", "LSX_SetGear",
    /*  61 */ "LSX_SetHandWheelOn", "LSX_SetHandWheelOff", "LSX_SetFactorTVR", "LSX_SetTargetWindow", "LSX_SetController",
    /*  66 */ "LSX_SetControllerCall", "LSX_SetControllerSteps", "LSX_SetControllerFactor", "LSX_SetControllerTWDelay", "LSX_SetEncoderRefSignal",
    /*  71 */ "LSX_SetEncoderPosition", "LSX_GetVersionStr", "LSX_GetError", "LSX_GetPosSingleAxis", "LSX_SetDistance",
    /*  76 */ "LSX_GetPosEx", "LSX_SetShowCmdList", "LSX_SetWriteLogText", "LSX_SetControllerTimeout", "LSX_SetEncoderActive",
    /*  81 */ "LSX_GetSnapshotCount", "LSX_GetSnapshotPos", "LSX_SetCorrTblOff", "LSX_SetCorrTblOn", "LSX_SetFactorMode",
    /*  86 */ "LSX_SetSnapshot", "LSX_SetSnapshotPar", "LSX_SetTrigger", "LSX_SetTriggerPar", "LSX_SetLanguage",
    /*  91 */ "LSX_GetSwitches", "LSX_GetSerialNr", "LSX_SetCalibOffset", "LSX_SetRMOffset", "LSX_GetSnapshotPosArray",
    /*  96 */ "LSX_SetAxisDirection", "LSX_SetCalibrateDir", "LSX_LStepSave", "LSX_SetBPZ", "LSX_SetBPZTrackballFactor",
    /* 101 */ "LSX_SetBPZTrackballBackLash", "LSX_SetBPZJoyspeed", "LSX_SetJoystickWindow", "LSX_SetCurrentDelay", "LSX_MoveEx",
    /* 106 */ "LSX_WaitForAxisStop", "LSX_SetProcessMessagesProc", "LSX_SendStringPosCmd", "LSX_SetDigitalOutputs", "LSX_SetWriteLogTextFN",
    /* 111 */ "LSX_SetDigitalOutputsE", "LSX_GetDigitalInputsE", "LSX_EnableCommandRetry", "LSX_SetXYAxisComp", "LSX_GetVersionStrDet",
    /* 116 */ "LSX_SetCommandTimeout", "LSX_SetExtValue", "LSX_FlushBuffer", "LSX_GetEEPRomValue", "LSX_SetEEPRomValue",
    /* 121 */ "LSX_GetXYAxisComp", "LSX_GetDimensions", "LSX_GetPitch", "LSX_GetGear", "LSX_GetVel",
    /* 126 */ "LSX_GetAccel", "LSX_SetVelFac", "LSX_GetVelFac", "LSX_GetSpeedPoti", "LSX_GetMotorCurrent",
    /* 131 */ "LSX_GetReduction", "LSX_GetCurrentDelay", "LSX_SetOutFuncLev", "LSX_GetOutFuncLev", "LSX_GetActiveAxes",
    /* 136 */ "LSX_GetAxisDirection", "LSX_GetCalibOffset", "LSX_GetRMOffset", "LSX_GetCalibrateDir", "LSX_SetCalibBackSpeed",
    /* 141 */ "LSX_GetCalibBackSpeed", "LSX_SetRefSpeed", "LSX_GetRefSpeed", "LSX_SetPowerAmplifier", "LSX_GetPowerAmplifier",
    /* 146 */ "LSX_SetMotorTablePatch", "LSX_GetMotorTablePatch", "LSX_SetJoystickFilter", "LSX_GetJoystickFilter", "LSX_SetStopPolarity",
    /* 151 */ "LSX_GetStopPolarity", "LSX_SetVLevel", "LSX_GetVLevel", "LSX_SetStopAccel", "LSX_GetStopAccel",
    /* 156 */ "LSX_GetVersionStrInfo", "LSX_GetStatusLimit", "LSX_GetSecurityErr", "LSX_GetSecurityStatus", "LSX_GetDelay",
    /* 161 */ "LSX_GetDistance", "LSX_ClearPos", "LSX_SetDigJoySpeed", "LSX_GetDigJoySpeed", "LSX_GetJoystickDir",
    /* 166 */ "LSX_GetJoystick", "LSX_GetJoystickWindow", "LSX_GetHandWheel", "LSX_GetBPZ", "LSX_GetBPZTrackballFactor",
    /* 171 */ "LSX_GetBPZTrackballBackLash", "LSX_GetBPZJoyspeed", "LSX_GetLimitControl", "LSX_SetAutoLimitAfterCalibRM", "LSX_GetAutoLimitAfterCalibRM",
    /* 176 */ "LSX_GetSwitchPolarity", "LSX_GetSwitchActive", "LSX_GetTVRMode", "LSX_GetFactorTVR", "LSX_SetTVROutMode",
    /* 181 */ "LSX_GetTVROutMode", "LSX_SetTVROutResolution", "LSX_GetTVROutResolution", "LSX_SetTVROutPitch", "LSX_GetTVROutPitch",
    /* 186 */ "LSX_SetVelTVRO", "LSX_GetVelTVRO", "LSX_SetAccelTVRO", "LSX_GetAccelTVRO", "LSX_SetVelSingleAxisTVRO",
    /* 191 */ "LSX_SetAccelSingleAxisTVRO", "LSX_SetPosTVRO", "LSX_GetPosTVRO", "LSX_MoveAbsTVRO", "LSX_MoveRelTVRO",
    /* 196 */ "LSX_MoveRelTVROSingleAxis", "LSX_MoveAbsTVROSingleAxis", "LSX_GetStatusTVRO", "LSX_GetTargetWindow", "LSX_GetEncoderPeriod",
    /* 201 */ "LSX_GetEncoderRefSignal", "LSX_GetEncoderPosition", "LSX_GetEncoderActive", "LSX_GetController", "LSX_GetControllerCall",
    /* 206 */ "LSX_GetControllerSteps", "LSX_GetControllerFactor", "LSX_GetControllerTWDelay", "LSX_GetControllerTimeout", "LSX_SetCtrFastMoveOn",
    /* 211 */ "LSX_SetCtrFastMoveOff", "LSX_GetCtrFastMove", "LSX_ClearCtrFastMoveCounter", "LSX_GetCtrFastMoveCounter", "LSX_ClearEncoder",
    /* 216 */ "LSX_GetEncoder", "LSX_GetTrigger", "LSX_GetTriggerPar", nullptr, nullptr,
    /* 221 */ nullptr, "LSX_GetSnapshot", "LSX_SetSnapshotFilter", "LSX_GetSnapshotFilter", "LSX_GetSnapshotPar",
    /* 226 */ "LSX_GetLimit", nullptr, nullptr, "LSX_CreateLSID", "LSX_FreeLSID",
};
// clang-format on

// Named positions whose failed lookup leaves the status as it was.
const std::set<int> kUntested = {5, 28};
// Called by the constructor and the destructor; no forwarder.
const std::set<int> kLifecycle = {229, 230};

// Row by row, so that every differing row is shown.
void expectSameRows(const std::vector<std::string> &actual,
                    const std::vector<std::string> &expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]);
}

// What the constructor looks up, with the flag of each lookup.
TEST(TangoEntryTable, LookupsMatchTheVendorNamesAndTestedFlags) {
  std::vector<std::string> expected, looked;
  for (int position = 1; position <= 230; ++position) {
    const char *name = kNames[position - 1];
    if (name == nullptr) continue;
    const bool tested = kUntested.count(position) == 0;
    expected.push_back(std::to_string(position) + " " + name + (tested ? " tested" : ""));
  }
  ASSERT_EQ(expected.size(), 225u);  // the copy itself is complete
  for (const tango::NamedEntry &e : tango::kNamedEntries)
    looked.push_back(std::to_string(e.position) + " " + e.name + (e.tested ? " tested" : ""));
  expectSameRows(looked, expected);
}

// Positions 1 to 228 have a forwarder, each reaching the entry point of its
// own position (or none); the lifecycle positions have none.
TEST(TangoEntryTable, ForwardersFollowTheVendorTable) {
  std::vector<std::string> expected, declared;
  for (int position = 1; position <= 230; ++position) {
    if (kLifecycle.count(position) != 0) continue;
    const char *name = kNames[position - 1];
    expected.push_back(std::to_string(position) + " " + (name ? name : "(none)"));
  }
  for (const ForwarderCall &f : allForwarders())
    declared.push_back(std::to_string(f.position) + " " + (f.entryName ? f.entryName : "(none)"));
  expectSameRows(declared, expected);
}

// The stand-in answers under the vendor's names, so that the wrapper's tests
// against it stand for the real library.
TEST(TangoEntryTable, StandInExportsEveryVendorName) {
  QLibrary library(QStringLiteral("Tango_DLL"));
  ASSERT_TRUE(library.load()) << "the stand-in Tango_DLL is not on the library path";
  for (const char *name : kNames) {
    if (name == nullptr) continue;
    EXPECT_NE(library.resolve(name), nullptr) << name;
  }
}

}  // namespace
