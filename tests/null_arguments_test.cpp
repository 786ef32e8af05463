// SPDX-License-Identifier: Apache-2.0
// Every export with each of its pointer arguments null in turn: the documented result, nothing
// sent, nothing written.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using zutest::FakeDevice;

namespace {

// Scratch outputs and inputs shared by all rows; filled with a pattern before each call.
struct Scratch {
    uint8_t u8[64];
    uint16_t u16;
    uint32_t u32, u32b;
    float f32;
    MotionStatus status;
    MotionCommand command;
    ForceReport report;
    PidGains gains;
    CommMode mode;
    TouchCalibrationPoint point;
    ListenSlot slot;
};

struct Row {
    const char* name;
    ResultCode expected;
    std::function<ResultCode(ServoBus*, Scratch&)> call;
};

constexpr uint16_t T = 10;  // a non-zero timeout: the call would wait if it sent anything
constexpr ResultCode Null = ZU_RESULT_NULL_ARGUMENT;

#define ROW(expected, expr) Row{#expr, expected, [](ServoBus* bus, Scratch& s) -> ResultCode { (void)bus; (void)s; return expr; }}

const Row rows[] = {
    // Motion control and actions
    ROW(Null, ZuGripper_MotionControl(nullptr, 5, &s.command, &s.status, T)),
    ROW(Null, ZuGripper_MotionControl(bus, 5, nullptr, &s.status, T)),
    ROW(Null, ZuGripper_SetMotionEnable(nullptr, 5, 1, T)),
    ROW(Null, ZuGripper_HomeControl(nullptr, 5, 1, T)),
    ROW(Null, ZuGripper_Home_Control(nullptr, 5, 1, T)),
    ROW(Null, ZuGripper_EmergencyBrakeRelease(nullptr, 5, 1, T)),
    ROW(Null, ZuGripper_Stop(nullptr, 5, 1, T)),
    ROW(Null, ZuGripper_ClearFault(nullptr, 5, T)),
    ROW(Null, ZuGripper_ExecuteInternalAction(nullptr, 5, 0, T)),
    ROW(Null, ZuGripper_PersistAndApplyGripperSettings(nullptr, 5, &s.u16, T)),
    ROW(Null, ZuGripper_PersistAndApplyGripperSettings(bus, 5, nullptr, T)),
    ROW(Null, ZuGripper_PersistAndApplyGripperSettings(bus, 5, nullptr, 0)),
    ROW(Null, ZuGripper_SetMotionCurve(nullptr, 5, 1, T)),
    ROW(Null, ZuGripper_GetMotionCurve(nullptr, 5, s.u8, T)),
    ROW(Null, ZuGripper_GetMotionCurve(bus, 5, nullptr, 0)),
    ROW(Null, ZuGripper_ApplyMotionList(nullptr, 5, 1, 2, T)),
    ROW(Null, ZuGripper_SetMotionForceReport(nullptr, 5, s.u8, &s.report, T)),
    ROW(Null, ZuGripper_SetMotionForceReport(bus, 5, nullptr, &s.report, T)),
    ROW(Null, ZuGripper_SetMotionForceReport(bus, 5, s.u8, nullptr, T)),
    ROW(Null, ZuGripper_SetControlParam(nullptr, 5, s.u8, T)),
    ROW(Null, ZuGripper_SetControlParam(bus, 5, nullptr, T)),
    ROW(Null, ZuGripper_Control_Write(nullptr, 5, 1, T)),
    ROW(Null, ZuGripper_GetControlParam(nullptr, 5, s.u8, T)),
    ROW(Null, ZuGripper_GetControlParam(bus, 5, nullptr, 0)),
    ROW(Null, ZuGripper_Control_Read(nullptr, 5, &s.u16, T)),
    ROW(Null, ZuGripper_Control_Read(bus, 5, nullptr, 0)),
    ROW(Null, ZuGripper_Chioce_Read(nullptr, 5, &s.u16, T)),
    ROW(Null, ZuGripper_Chioce_Read(bus, 5, nullptr, 0)),
    // Drive
    ROW(Null, ZuGripper_GetMotorPositionPid(nullptr, 5, &s.gains, T)),
    ROW(Null, ZuGripper_GetMotorPositionPid(bus, 5, nullptr, 0)),
    ROW(Null, ZuGripper_GetMotorSpeedPid(bus, 5, nullptr, T)),
    ROW(Null, ZuGripper_GetMotorCurrentPid(bus, 5, nullptr, T)),
    ROW(Null, ZuGripper_SetMotorPositionPid(nullptr, 5, &s.gains, T)),
    ROW(Null, ZuGripper_SetMotorPositionPid(bus, 5, nullptr, 0)),
    ROW(Null, ZuGripper_SetMotorSpeedPid(bus, 5, nullptr, T)),
    ROW(Null, ZuGripper_SetMotorCurrentPid(bus, 5, nullptr, T)),
    ROW(Null, ZuGripper_GetProtectionCfg(nullptr, 5, &s.u16, T)),
    ROW(Null, ZuGripper_GetProtectionCfg(bus, 5, nullptr, 0)),
    ROW(Null, ZuGripper_Read_Protoctl(nullptr, 5, T)),
    ROW(Null, ZuGripper_SetProtectionCfg(nullptr, 5, 1, T)),
    ROW(Null, ZuGripper_Set_Protoctl(nullptr, 5, T)),
    ROW(Null, ZuGripper_SetPureCurrentControl(nullptr, 5, 1, T)),
    ROW(Null, ZuGripper_GetIqCurrent(nullptr, 5, &s.u16, T)),
    ROW(Null, ZuGripper_GetIqCurrent(bus, 5, nullptr, T)),
    ROW(Null, ZuGripper_GetEncoderNow(bus, 5, nullptr, 0)),
    ROW(Null, ZuGripper_GetStroke(bus, 5, nullptr, T)),
    ROW(Null, ZuGripper_GetEncoderLimit(bus, 5, nullptr, T)),
    ROW(Null, ZuGripper_GetStroke_Limit(bus, 5, nullptr, T)),
    ROW(Null, ZuGripper_GetEncoderRated(bus, 5, nullptr, T)),
    ROW(Null, ZuGripperReadEncoderValue(bus, 5, nullptr, T)),
    ROW(Null, ZuGripper_SetEncoderRated(nullptr, 5, 1, T)),
    ROW(Null, ZuGripper_SetCommMode(nullptr, 5, &s.mode, T)),
    ROW(Null, ZuGripper_SetCommMode(bus, 5, nullptr, 0)),
    ROW(Null, ZuGripper_GetCommMode(nullptr, 5, &s.mode, T)),
    ROW(Null, ZuGripper_GetCommMode(bus, 5, nullptr, 0)),
    // Calibration
    ROW(Null, ZuGripper_CalibrateTouchSensor(nullptr, 5, T)),
    ROW(Null, ZuGripper_GetTouchCalibrationAdc(nullptr, 5, &s.u16, T)),
    ROW(Null, ZuGripper_GetTouchCalibrationAdc(bus, 5, nullptr, 0)),
    ROW(Null, ZuGripper_GetCalibrationPointSegment1(nullptr, 5, &s.point, T)),
    ROW(Null, ZuGripper_GetCalibrationPointSegment1(bus, 5, nullptr, 0)),
    ROW(Null, ZuGripper_GetCalibrationPointSegment2(bus, 5, nullptr, T)),
    ROW(Null, ZuGripper_SetCalibrationPoint(nullptr, 5, &s.point, T)),
    ROW(Null, ZuGripper_SetCalibrationPoint(bus, 5, nullptr, 0)),
    ROW(Null, ZuGripper_SetCalibrationPolynomial(nullptr, 5, 1, 2, 1.0f, 3, T)),
    ROW(Null, ZuGripper_GetCalibrationPolynomial(nullptr, 5, 1, s.u8, &s.f32, s.u8 + 1, T)),
    ROW(Null, ZuGripper_GetCalibrationPolynomial(bus, 5, 1, nullptr, &s.f32, s.u8 + 1, T)),
    ROW(Null, ZuGripper_GetCalibrationPolynomial(bus, 5, 1, s.u8, nullptr, s.u8 + 1, T)),
    ROW(Null, ZuGripper_GetCalibrationPolynomial(bus, 5, 1, s.u8, &s.f32, nullptr, 0)),
    // Maintenance
    ROW(Null, ZuFunc_GetVersion(nullptr, 5, s.u8, T)),
    ROW(Null, ZuFunc_GetVersion(bus, 5, nullptr, T)),
    ROW(Null, ZuFunc_GetSNCode(nullptr, 5, s.u8, T)),
    ROW(Null, ZuFunc_GetSNCode(bus, 5, nullptr, 0)),
    ROW(Null, ZuFunc_SetSNCode(nullptr, 5, s.u8, T)),
    ROW(Null, ZuFunc_SetSNCode(bus, 5, nullptr, 0)),
    ROW(Null, ZuFunc_ReadMotorinformation(nullptr, 5, &s.status, T)),
    ROW(Null, ZuFunc_Reset(nullptr, 5, T)),
    ROW(Null, ZuFunc_LogSetEnable(nullptr, 5, 1, 1, T)),
    ROW(Null, ZuFunc_StartLogUpload(nullptr, 5, 0, s.u8, &s.u32, s.u8 + 1, T)),
    ROW(ZU_RESULT_REFUSED, ZuFunc_ReadLogData(nullptr, 5, 0, s.u8, 4, T)),
    ROW(ZU_RESULT_REFUSED, ZuFunc_ReadLogData(bus, 5, 0, nullptr, 4, T)),
    ROW(Null, ZuFunc_StopLogUpload(nullptr, 5, &s.u32, T)),
    ROW(Null, ZuFunc_ClearLogData(nullptr, 5, T)),
    ROW(Null, ZuFunc_StartUpgrade(nullptr, 5, 1, &s.u16, s.u8, s.u8 + 1, T)),
    ROW(Null, ZuFunc_StartUpgrade(bus, 5, 1, nullptr, s.u8, s.u8 + 1, T)),
    ROW(Null, ZuFunc_StartUpgrade(bus, 5, 1, &s.u16, nullptr, s.u8 + 1, T)),
    ROW(Null, ZuFunc_StartUpgrade(bus, 5, 1, &s.u16, s.u8, nullptr, 0)),
    ROW(Null, ZuFunc_WriteUpgradeData(nullptr, 5, 0, s.u8, 4, &s.u32, T)),
    ROW(Null, ZuFunc_WriteUpgradeData(bus, 5, 0, nullptr, 4, &s.u32, T)),
    ROW(Null, ZuFunc_WriteUpgradeData(bus, 5, 0, s.u8, 4, nullptr, 0)),
    ROW(Null, ZuFunc_FinishUpgrade(nullptr, 5, &s.u32, &s.u32b, T)),
    ROW(Null, ZuFunc_FinishUpgrade(bus, 5, nullptr, &s.u32b, T)),
    ROW(Null, ZuFunc_FinishUpgrade(bus, 5, &s.u32, nullptr, 0)),
    ROW(Null, ZuParam_Recover(nullptr, 5, &s.u32, T)),
    ROW(Null, ZuParam_Recover(bus, 5, nullptr, 0)),
    ROW(Null, ZuParam_SetCanFDBaudRate(nullptr, 5, 1, 2, T)),
    ROW(Null, ZuParam_SetID(nullptr, 5, 9, &s.u32, T)),
    ROW(Null, ZuParam_SetID(bus, 5, 9, nullptr, 0)),
    ROW(Null, ZuParam_SetRS485BaudRate(nullptr, 5, 1, T)),
    ROW(Null, ZuParam_SetUpateRate(nullptr, 5, 1, s.u8, T)),
};

TEST(NullArguments, CommandExportsSendAndWriteNothing) {
    for (const Row& row : rows) {
        FakeDevice dev;
        Scratch s;
        std::memset(&s, 0xA5, sizeof s);
        Scratch before = s;
        EXPECT_EQ(row.call(&dev.bus, s), row.expected) << row.name;
        EXPECT_TRUE(dev.sent.empty()) << row.name;
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << row.name;
        EXPECT_TRUE(dev.hooksIdle()) << row.name;
    }
}

// The optional pointers: null is accepted and the command goes out.
TEST(NullArguments, OptionalOutputsMayBeNull) {
    const std::function<ResultCode(ServoBus*)> calls[] = {
        [](ServoBus* b) { MotionCommand c{}; return ZuGripper_MotionControl(b, 5, &c, nullptr, 0); },
        [](ServoBus* b) { const uint8_t set[2] = {1, 2}; return ZuGripper_SetMotionForceReport(b, 5, set, nullptr, 0); },
        [](ServoBus* b) { return ZuFunc_ReadMotorinformation(b, 5, nullptr, 0); },
        [](ServoBus* b) { return ZuFunc_StartLogUpload(b, 5, 0, nullptr, nullptr, nullptr, 0); },
        [](ServoBus* b) { return ZuFunc_StopLogUpload(b, 5, nullptr, 0); },
        [](ServoBus* b) { return ZuParam_SetUpateRate(b, 5, 100, nullptr, 0); },
        [](ServoBus* b) { uint32_t pos = 0; return ZuFunc_WriteUpgradeData(b, 5, 0, nullptr, 0, &pos, 0); },
    };
    for (const auto& call : calls) {
        FakeDevice dev;
        EXPECT_EQ(call(&dev.bus), ZU_RESULT_OK);
        EXPECT_EQ(dev.sent.size(), 1u);
    }
}

// Parsers: a null frame, idOut or required output gives 252 and writes nothing.
TEST(NullArguments, ParsersWriteNothing) {
    const ServoFrame f = zutest::frame(0x105, {0xAB, 0x01, 0x34, 0x12});
    uint16_t id = 0xA5A5;
    Scratch s;
    std::memset(&s, 0xA5, sizeof s);
    const Scratch before = s;
    const std::pair<const char*, std::function<ResultCode()>> calls[] = {
        {"Ack frame", [&] { return AsynParse_ZuGripper_Ack(nullptr, &id); }},
        {"GetParam frame", [&] { return AsynParse_ZuGripper_GetParam(nullptr, &id, &s.u16); }},
        {"MotionControl id", [&] { return AsynParse_ZuGripper_MotionControl(&f, nullptr, &s.status); }},
        {"SetMotionEnable id", [&] { return AsynParse_ZuGripper_SetMotionEnable(&f, nullptr); }},
        {"HomeControl frame", [&] { return AsynParse_ZuGripper_HomeControl(nullptr, &id); }},
        {"EmergencyBrakeRelease id", [&] { return AsynParse_ZuGripper_EmergencyBrakeRelease(&f, nullptr); }},
        {"ClearFault id", [&] { return AsynParse_ZuGripper_ClearFault(&f, nullptr); }},
        {"ExecuteInternalAction id", [&] { return AsynParse_ZuGripper_ExecuteInternalAction(&f, nullptr); }},
        {"SetMotionCurve id", [&] { return AsynParse_ZuGripper_SetMotionCurve(&f, nullptr); }},
        {"GetMotionCurve out", [&] { return AsynParse_ZuGripper_GetMotionCurve(&f, &id, nullptr); }},
        {"ApplyMotionList id", [&] { return AsynParse_ZuGripper_ApplyMotionList(&f, nullptr); }},
        {"ForceSensorReport report", [&] { return AsynParse_ZuGripper_ForceSensorReport(&f, &id, nullptr); }},
        {"ForceSensorReport id", [&] { return AsynParse_ZuGripper_ForceSensorReport(&f, nullptr, &s.report); }},
        {"SetControlParam id", [&] { return AsynParse_ZuGripper_SetControlParam(&f, nullptr); }},
        {"GetControlParam out", [&] { return AsynParse_ZuGripper_GetControlParam(&f, &id, nullptr); }},
        {"GetMotorPositionPid gains", [&] { return AsynParse_ZuGripper_GetMotorPositionPid(&f, &id, nullptr); }},
        {"GetMotorSpeedPid gains", [&] { return AsynParse_ZuGripper_GetMotorSpeedPid(&f, &id, nullptr); }},
        {"GetMotorCurrentPid id", [&] { return AsynParse_ZuGripper_GetMotorCurrentPid(&f, nullptr, &s.gains); }},
        {"SetMotorPositionPid id", [&] { return AsynParse_ZuGripper_SetMotorPositionPid(&f, nullptr); }},
        {"SetMotorSpeedPid frame", [&] { return AsynParse_ZuGripper_SetMotorSpeedPid(nullptr, &id); }},
        {"SetMotorCurrentPid id", [&] { return AsynParse_ZuGripper_SetMotorCurrentPid(&f, nullptr); }},
        {"GetProtectionCfg value", [&] { return AsynParse_ZuGripper_GetProtectionCfg(&f, &id, nullptr); }},
        {"SetProtectionCfg id", [&] { return AsynParse_ZuGripper_SetProtectionCfg(&f, nullptr); }},
        {"SetPureCurrentControl id", [&] { return AsynParse_ZuGripper_SetPureCurrentControl(&f, nullptr); }},
        {"GetIqCurrent value", [&] { return AsynParse_ZuGripper_GetIqCurrent(&f, &id, nullptr); }},
        {"GetEncoderNow value", [&] { return AsynParse_ZuGripper_GetEncoderNow(&f, &id, nullptr); }},
        {"GetEncoderLimit id", [&] { return AsynParse_ZuGripper_GetEncoderLimit(&f, nullptr, &s.u16); }},
        {"GetEncoderRated value", [&] { return AsynParse_ZuGripper_GetEncoderRated(&f, &id, nullptr); }},
        {"SetEncoderRated id", [&] { return AsynParse_ZuGripper_SetEncoderRated(&f, nullptr); }},
        {"SetCommMode id", [&] { return AsynParse_ZuGripper_SetCommMode(&f, nullptr); }},
        {"GetCommMode mode", [&] { return AsynParse_ZuGripper_GetCommMode(&f, &id, nullptr); }},
        {"CalibrateTouchSensor id", [&] { return AsynParse_ZuGripper_CalibrateTouchSensor(&f, nullptr); }},
        {"GetTouchCalibrationAdc adc", [&] { return AsynParse_ZuGripper_GetTouchCalibrationAdc(&f, &id, nullptr); }},
        {"GetCalibrationPointSegment1 point", [&] { return AsynParse_ZuGripper_GetCalibrationPointSegment1(&f, &id, nullptr); }},
        {"GetCalibrationPointSegment2 point", [&] { return AsynParse_ZuGripper_GetCalibrationPointSegment2(&f, &id, nullptr); }},
        {"SetCalibrationPoint id", [&] { return AsynParse_ZuGripper_SetCalibrationPoint(&f, nullptr); }},
        {"SetCalibrationPolynomial id", [&] { return AsynParse_ZuGripper_SetCalibrationPolynomial(&f, nullptr); }},
        {"GetCalibrationPolynomial second",
         [&] { return AsynParse_ZuGripper_GetCalibrationPolynomial(&f, &id, nullptr, &s.f32, s.u8); }},
        {"GetCalibrationPolynomial coefficient",
         [&] { return AsynParse_ZuGripper_GetCalibrationPolynomial(&f, &id, s.u8, nullptr, s.u8 + 1); }},
        {"GetCalibrationPolynomial trailer",
         [&] { return AsynParse_ZuGripper_GetCalibrationPolynomial(&f, &id, s.u8, &s.f32, nullptr); }},
        {"GetVersion version", [&] { return AsynParse_ZuGripper_GetVersion(&f, &id, nullptr); }},
        {"GetInfo id", [&] { return AsynParse_ZuGripper_GetInfo(&f, nullptr, &s.status); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), ZU_RESULT_NULL_ARGUMENT) << name;
        EXPECT_EQ(id, 0xA5A5) << name;
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << name;
    }
}

}  // namespace
