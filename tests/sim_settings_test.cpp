// SPDX-License-Identifier: Apache-2.0
// Stored settings of the virtual gripper through the library's exports: what is written reads back,
// invalid values are refused, and persisting, resetting and recovering act on the stored copy.
#include "fake_device.hpp"

#include <zugripper_sim.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Writes settings to a virtual gripper through the exported calls and checks them by reading back
// through other exports or by looking at the device state directly. A table pairs each write with
// its read-back and runs every pair on a fresh device, so no row depends on another. The remaining
// tests cover refused values, which must leave the earlier setting in force, and the difference
// between working and saved settings. A write changes the working settings, persisting copies them
// to the saved ones, and a reset loads the saved ones again. Recovering works on chosen groups
// picked by bits in a word.
constexpr uint16_t kWait = 100;

// Declaration order matters here: link is constructed from dev, and bus is fetched from link, so
// neither may move above what it uses.
struct Rig {
    zusim::VirtualGripper dev;
    zusim::SyncLink link{dev};
    ServoBus* bus = link.bus();
    uint8_t id = 5;
};

TEST(SimSettings, EverySettingReadsBackWhatWasWritten) {
    struct Row {
        const char* name;
        // The write hands its result code back so that the loop can assert on it before anything
        // is read.
        std::function<ResultCode(ServoBus*, uint8_t)> write;
        // Returns void because gtest's ASSERT macros can only be used in such functions. A failed
        // ASSERT inside leaves this lambda, not the whole test.
        std::function<void(ServoBus*, uint8_t)> readBack;
    };
    const Row rows[] = {
        {"position gains",
         [](ServoBus* b, uint8_t id) {
             // All six bytes differ, so swapped bytes or swapped gains would show up in the
             // read-back.
             const PidGains g{0x0102, 0x0304, 0x0506};
             return ZuGripper_SetMotorPositionPid(b, id, &g, kWait);
         },
         [](ServoBus* b, uint8_t id) {
             PidGains g{};
             ASSERT_EQ(ZuGripper_GetMotorPositionPid(b, id, &g, kWait), ZU_RESULT_OK);
             EXPECT_EQ(g.kp, 0x0102);
             EXPECT_EQ(g.ki, 0x0304);
             EXPECT_EQ(g.kd, 0x0506);
         }},
        {"speed gains",
         [](ServoBus* b, uint8_t id) {
             const PidGains g{7, 8, 9};
             return ZuGripper_SetMotorSpeedPid(b, id, &g, kWait);
         },
         [](ServoBus* b, uint8_t id) {
             PidGains g{};
             ASSERT_EQ(ZuGripper_GetMotorSpeedPid(b, id, &g, kWait), ZU_RESULT_OK);
             EXPECT_EQ(g.kp, 7);
             EXPECT_EQ(g.ki, 8);
             EXPECT_EQ(g.kd, 9);
             PidGains other{};  // the other loops are separate
             ASSERT_EQ(ZuGripper_GetMotorCurrentPid(b, id, &other, kWait), ZU_RESULT_OK);
             // The default current gain is not 7, so this would fail if the speed gains were
             // written to the current loop too.
             EXPECT_NE(other.kp, 7);
         }},
        {"current gains",
         [](ServoBus* b, uint8_t id) {
             // The extremes and the top bit check that a gain is kept as a full unsigned 16-bit
             // value, with no clamping or sign handling.
             const PidGains g{0xFFFF, 0, 0x8000};
             return ZuGripper_SetMotorCurrentPid(b, id, &g, kWait);
         },
         [](ServoBus* b, uint8_t id) {
             PidGains g{};
             ASSERT_EQ(ZuGripper_GetMotorCurrentPid(b, id, &g, kWait), ZU_RESULT_OK);
             EXPECT_EQ(g.kp, 0xFFFF);
             EXPECT_EQ(g.ki, 0);
             EXPECT_EQ(g.kd, 0x8000);
         }},
        {"protection word",
         [](ServoBus* b, uint8_t id) { return ZuGripper_SetProtectionCfg(b, id, 0xA55A, kWait); },
         [](ServoBus* b, uint8_t id) {
             uint16_t v = 0;
             ASSERT_EQ(ZuGripper_GetProtectionCfg(b, id, &v, kWait), ZU_RESULT_OK);
             EXPECT_EQ(v, 0xA55A);
             EXPECT_EQ(ZuGripper_Set_Protoctl(b, id, kWait), ZU_RESULT_OK);  // re-applies, keeps the word
             // This call has no output argument, so only its result code can be checked; the word
             // itself is fetched again below.
             EXPECT_EQ(ZuGripper_Read_Protoctl(b, id, kWait), ZU_RESULT_OK);
             ASSERT_EQ(ZuGripper_GetProtectionCfg(b, id, &v, kWait), ZU_RESULT_OK);
             EXPECT_EQ(v, 0xA55A);
         }},
        {"pure-current value",
         [](ServoBus* b, uint8_t id) { return ZuGripper_SetPureCurrentControl(b, id, 300, kWait); },
         [](ServoBus* b, uint8_t id) {
             uint16_t iq = 0;
             ASSERT_EQ(ZuGripper_GetIqCurrent(b, id, &iq, kWait), ZU_RESULT_OK);
             EXPECT_EQ(iq, 0);  // the drive is still disabled
             ASSERT_EQ(ZuGripper_SetMotionEnable(b, id, 1, kWait), ZU_RESULT_OK);
             ASSERT_EQ(ZuGripper_GetIqCurrent(b, id, &iq, kWait), ZU_RESULT_OK);
             // The value was kept while the drive was disabled and takes effect on enabling, with
             // no tick advanced in between.
             EXPECT_EQ(iq, 300);
         }},
        {"sensor zero from a calibration run",
         [](ServoBus* b, uint8_t id) { return ZuGripper_CalibrateTouchSensor(b, id, kWait); },
         [](ServoBus* b, uint8_t id) {
             TouchCalibrationPoint p{};
             // The sensor zero is observed indirectly: a point is stored at index 0 after the
             // calibration, and its second segment carries the zero in pointWord7.
             ASSERT_EQ(ZuGripper_SetCalibrationPoint(b, id, &p, kWait), ZU_RESULT_OK);
             ASSERT_EQ(ZuGripper_GetCalibrationPointSegment2(b, id, &p, kWait), ZU_RESULT_OK);
             EXPECT_EQ(uint16_t(p.pointWord7), 1000);  // the unloaded reading became the zero
         }},
        {"communication mode",
         [](ServoBus* b, uint8_t id) {
             const CommMode m{{1, 2, 3, 4}};
             return ZuGripper_SetCommMode(b, id, &m, kWait);
         },
         [](ServoBus* b, uint8_t id) {
             CommMode m{};
             ASSERT_EQ(ZuGripper_GetCommMode(b, id, &m, kWait), ZU_RESULT_OK);
             EXPECT_EQ(std::memcmp(m.bytes, "\x01\x02\x03\x04", 4), 0);
         }},
        {"control byte pair",
         [](ServoBus* b, uint8_t id) {
             const uint8_t p[2] = {0x11, 0x22};
             return ZuGripper_SetControlParam(b, id, p, kWait);
         },
         [](ServoBus* b, uint8_t id) {
             uint8_t p[2] = {};
             ASSERT_EQ(ZuGripper_GetControlParam(b, id, p, kWait), ZU_RESULT_OK);
             EXPECT_EQ(p[0], 0x11);
             EXPECT_EQ(p[1], 0x22);
             uint16_t second = 0;
             // This export returns just the second byte of the pair, widened to a word.
             ASSERT_EQ(ZuGripper_Chioce_Read(b, id, &second, kWait), ZU_RESULT_OK);
             EXPECT_EQ(second, 0x22);
         }},
        {"control word",
         [](ServoBus* b, uint8_t id) { return ZuGripper_Control_Write(b, id, 0x1234, kWait); },
         [](ServoBus* b, uint8_t id) {
             uint16_t v = 0;
             ASSERT_EQ(ZuGripper_Control_Read(b, id, &v, kWait), ZU_RESULT_OK);
             EXPECT_EQ(v, 0x1234);
             // The 0xEE filler makes sure the zero checked below was really delivered by the call
             // and is not left over from initialisation.
             uint8_t p[2] = {0xEE, 0xEE};  // the byte pair is a setting of its own
             ASSERT_EQ(ZuGripper_GetControlParam(b, id, p, kWait), ZU_RESULT_OK);
             EXPECT_EQ(p[0], 0);
         }},
        {"motion curve",
         [](ServoBus* b, uint8_t id) { return ZuGripper_SetMotionCurve(b, id, 3, kWait); },
         [](ServoBus* b, uint8_t id) {
             uint8_t v = 0;
             ASSERT_EQ(ZuGripper_GetMotionCurve(b, id, &v, kWait), ZU_RESULT_OK);
             // Curve 3 is the highest value accepted; the range test below has 4 refused.
             EXPECT_EQ(v, 3);
         }},
        {"rated encoder value",
         [](ServoBus* b, uint8_t id) { return ZuGripper_SetEncoderRated(b, id, 2048, kWait); },
         [](ServoBus* b, uint8_t id) {
             uint16_t strict = 0, untested = 0;
             ASSERT_EQ(ZuGripper_GetEncoderRated(b, id, &strict, kWait), ZU_RESULT_OK);
             ASSERT_EQ(ZuGripperReadEncoderValue(b, id, &untested, kWait), ZU_RESULT_OK);
             EXPECT_EQ(strict, 2048);
             // Both exports read the same stored value, so they must agree.
             EXPECT_EQ(untested, 2048);
         }},
        {"calibration point",
         [](ServoBus* b, uint8_t id) {
             TouchCalibrationPoint p{};
             p.pointIndex = 3;
             p.pointWord5 = 0x1234;
             p.pointWord9 = 0x5678;
             p.pointByte11 = 0x9A;
             return ZuGripper_SetCalibrationPoint(b, id, &p, kWait);
         },
         [](ServoBus* b, uint8_t id) {
             TouchCalibrationPoint p{};
             // The index is an input to the read: it selects which stored point the two segment
             // calls return.
             p.pointIndex = 3;
             // A point comes back in two replies, each filling its own part of the same struct, so
             // both calls are needed before the fields are compared.
             ASSERT_EQ(ZuGripper_GetCalibrationPointSegment1(b, id, &p, kWait), ZU_RESULT_OK);
             ASSERT_EQ(ZuGripper_GetCalibrationPointSegment2(b, id, &p, kWait), ZU_RESULT_OK);
             EXPECT_EQ(p.pointByte1, 3);  // the index echoed
             EXPECT_EQ(p.pointByte2, 1);  // set
             EXPECT_EQ(uint16_t(p.pointWord5), 0x1234);
             EXPECT_EQ(uint16_t(p.pointWord9), 0x5678);
             EXPECT_EQ(p.pointByte11, 0x9A);
             uint16_t adc = 0;
             ASSERT_EQ(ZuGripper_GetTouchCalibrationAdc(b, id, &adc, kWait), ZU_RESULT_OK);
             // No tick runs and the load does not change between storing the point and this
             // reading, so the two must be equal.
             EXPECT_EQ(uint16_t(p.pointWord3), adc);  // the reading when the point was taken
             TouchCalibrationPoint empty{};
             // Reading a point that was never stored still succeeds; pointByte2 being 0 is what
             // tells it apart from a stored one.
             empty.pointIndex = 4;
             ASSERT_EQ(ZuGripper_GetCalibrationPointSegment1(b, id, &empty, kWait), ZU_RESULT_OK);
             EXPECT_EQ(empty.pointByte2, 0);
         }},
        {"polynomial entry",
         [](ServoBus* b, uint8_t id) { return ZuGripper_SetCalibrationPolynomial(b, id, 2, 0x44, -1.5f, 0x77, kWait); },
         [](ServoBus* b, uint8_t id) {
             uint8_t second = 0, trailer = 0;
             float coefficient = 0;
             ASSERT_EQ(ZuGripper_GetCalibrationPolynomial(b, id, 2, &second, &coefficient, &trailer, kWait),
                       ZU_RESULT_OK);
             EXPECT_EQ(second, 0x44);
             // Exact comparison works because -1.5 has an exact binary form and the float is
             // carried unchanged.
             EXPECT_EQ(coefficient, -1.5f);
             EXPECT_EQ(trailer, 0x77);
         }},
        {"serial-number code",
         [](ServoBus* b, uint8_t id) {
             // The code is 36 characters, but C++ requires room for the literal's terminating
             // zero, hence 37. The zero is not part of the code, and the read-back buffer has no
             // place for it.
             const uint8_t code[37] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
             return ZuFunc_SetSNCode(b, id, code, kWait);
         },
         [](ServoBus* b, uint8_t id) {
             uint8_t code[36] = {};
             ASSERT_EQ(ZuFunc_GetSNCode(b, id, code, kWait), ZU_RESULT_OK);
             EXPECT_EQ(std::memcmp(code, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 36), 0);
         }},
    };
    for (const Row& row : rows) {
        // Adds the row's name to any failure below, since all rows share the same lines in the
        // loop.
        SCOPED_TRACE(row.name);
        Rig rig;
        ASSERT_TRUE(rig.link.ok());
        // A failed write ends the whole test, so later rows do not run; a failed read-back ends
        // only its own row.
        ASSERT_EQ(row.write(rig.bus, rig.id), ZU_RESULT_OK);
        row.readBack(rig.bus, rig.id);
    }
}

TEST(SimSettings, BusRatesAndUpdateRateAreStoredWhenValid) {
    Rig rig;
    EXPECT_EQ(ZuParam_SetCanFDBaudRate(rig.bus, rig.id, 500000, 2000000, kWait), ZU_RESULT_OK);
    EXPECT_EQ(ZuParam_SetRS485BaudRate(rig.bus, rig.id, 921600, kWait), ZU_RESULT_OK);
    // Receives a copy of the reply frame. The rate sits in bytes 2 and 3, low byte first, so 50
    // arrives as 0x32 and 0x00.
    uint8_t copy[64] = {};
    EXPECT_EQ(ZuParam_SetUpateRate(rig.bus, rig.id, 50, copy, kWait), ZU_RESULT_OK);
    EXPECT_EQ(copy[0], 0xEE);
    EXPECT_EQ(copy[2] | copy[3] << 8, 50);
    // The stored rates are checked in the device state. The variable is a copy, which is why it is
    // fetched again after the refused calls.
    auto s = rig.dev.state();
    EXPECT_EQ(s.canNominalRate, 500000u);
    EXPECT_EQ(s.canDataRate, 2000000u);
    EXPECT_EQ(s.rs485Rate, 921600u);
    EXPECT_EQ(s.updateRate, 50);

    // A data phase slower than the arbitration phase, an unknown rate, a rate above the tick rate.
    EXPECT_EQ(ZuParam_SetCanFDBaudRate(rig.bus, rig.id, 1000000, 500000, kWait), ZU_RESULT_REFUSED);
    EXPECT_EQ(ZuParam_SetRS485BaudRate(rig.bus, rig.id, 12345, kWait), ZU_RESULT_REFUSED);
    // With 1000 ticks per second, a rate of 5000 would need five reports in one tick.
    EXPECT_EQ(ZuParam_SetUpateRate(rig.bus, rig.id, 5000, copy, kWait), ZU_RESULT_REFUSED);
    EXPECT_EQ(copy[2] | copy[3] << 8, 50);  // the reply still carries the rate in force
    s = rig.dev.state();
    // A refused pair changes neither rate: the nominal one stays at 500000, although 1000000 would
    // be valid in another pairing.
    EXPECT_EQ(s.canNominalRate, 500000u);
    EXPECT_EQ(s.rs485Rate, 921600u);
    EXPECT_EQ(s.updateRate, 50);
}

TEST(SimSettings, OutOfRangeValuesAreRefusedAndChangeNothing) {
    Rig rig;
    EXPECT_EQ(ZuGripper_SetMotionCurve(rig.bus, rig.id, 4, kWait), ZU_RESULT_REFUSED);
    EXPECT_EQ(ZuGripper_SetEncoderRated(rig.bus, rig.id, 0, kWait), ZU_RESULT_REFUSED);
    TouchCalibrationPoint p{};
    // Only the index is wrong here; the table test stores a point at index 3 with the same call.
    p.pointIndex = 8;
    EXPECT_EQ(ZuGripper_SetCalibrationPoint(rig.bus, rig.id, &p, kWait), ZU_RESULT_REFUSED);
    EXPECT_EQ(ZuGripper_SetCalibrationPolynomial(rig.bus, rig.id, 8, 0, 1.0f, 0, kWait), ZU_RESULT_REFUSED);
    uint8_t second = 0, trailer = 0;
    float coefficient = 0;
    // Reading checks the index as well, so an entry out of range is refused rather than answered
    // with zeros.
    EXPECT_EQ(ZuGripper_GetCalibrationPolynomial(rig.bus, rig.id, 9, &second, &coefficient, &trailer, kWait),
              ZU_RESULT_REFUSED);
    EXPECT_EQ(ZuFunc_LogSetEnable(rig.bus, rig.id, 2, 0, kWait), ZU_RESULT_REFUSED);
    EXPECT_EQ(ZuFunc_LogSetEnable(rig.bus, rig.id, 1, 3, kWait), ZU_RESULT_OK);  // zero is success
    const auto s = rig.dev.state();
    // 0 and 4096 are the values a fresh device starts with, so the refused writes of 4 and 0 left
    // no trace.
    EXPECT_EQ(s.motionCurve, 0);
    EXPECT_EQ(s.encoderRated, 4096);
    // The level comes from the accepted call, which passed 3.
    EXPECT_EQ(s.logLevel, 3);
}

TEST(SimSettings, ResetRestoresTheSavedSettingsAndPersistingSavesThem) {
    Rig rig;
    ASSERT_EQ(ZuGripper_SetProtectionCfg(rig.bus, rig.id, 0x1111, kWait), ZU_RESULT_OK);
    uint16_t saves = 0;
    ASSERT_EQ(ZuGripper_PersistAndApplyGripperSettings(rig.bus, rig.id, &saves, kWait), ZU_RESULT_OK);
    EXPECT_EQ(saves, 0x0101);  // flag 1, one save
    // Written after the save, so this value exists only in the working settings and the reset has
    // to discard it.
    ASSERT_EQ(ZuGripper_SetProtectionCfg(rig.bus, rig.id, 0x2222, kWait), ZU_RESULT_OK);
    // Enabled first so that finding the flag cleared after the reset means something.
    ASSERT_EQ(ZuGripper_SetMotionEnable(rig.bus, rig.id, 1, kWait), ZU_RESULT_OK);

    ASSERT_EQ(ZuFunc_Reset(rig.bus, rig.id, kWait), ZU_RESULT_OK);
    uint16_t word = 0;
    ASSERT_EQ(ZuGripper_GetProtectionCfg(rig.bus, rig.id, &word, kWait), ZU_RESULT_OK);
    EXPECT_EQ(word, 0x1111);
    EXPECT_FALSE(rig.dev.state().flags & zusim::Enabled);  // the drive restarts disabled
    EXPECT_EQ(rig.dev.state().resets, 1u);

    ASSERT_EQ(ZuGripper_ExecuteInternalAction(rig.bus, rig.id, 0, kWait), ZU_RESULT_OK);
    // Action 0 saves the settings as well. The count is 2 because the earlier save is still
    // counted after the reset.
    EXPECT_EQ(rig.dev.state().settingsSaves, 2u);
}

TEST(SimSettings, RecoverRestoresTheChosenGroupsAndNamesTheOnesItKnowsOnRefusal) {
    Rig rig;
    const PidGains g{1, 2, 3};
    ASSERT_EQ(ZuGripper_SetMotorPositionPid(rig.bus, rig.id, &g, kWait), ZU_RESULT_OK);
    ASSERT_EQ(ZuGripper_SetProtectionCfg(rig.bus, rig.id, 0x7777, kWait), ZU_RESULT_OK);

    // The word goes both ways: it names the groups to restore, and the call overwrites it with the
    // device's answer.
    uint32_t word = 0x01;  // gains only
    ASSERT_EQ(ZuParam_Recover(rig.bus, rig.id, &word, kWait), ZU_RESULT_OK);
    EXPECT_EQ(word, 0x01u);
    PidGains back{};
    ASSERT_EQ(ZuGripper_GetMotorPositionPid(rig.bus, rig.id, &back, kWait), ZU_RESULT_OK);
    // 100 is the gain the device had before the write above; nothing was persisted in this test.
    EXPECT_EQ(back.kp, 100);
    uint16_t protection = 0;
    ASSERT_EQ(ZuGripper_GetProtectionCfg(rig.bus, rig.id, &protection, kWait), ZU_RESULT_OK);
    // The protection word belongs to another group, so it keeps the written value.
    EXPECT_EQ(protection, 0x7777);

    word = 0x80;  // no such group
    EXPECT_EQ(ZuParam_Recover(rig.bus, rig.id, &word, kWait), ZU_RESULT_REFUSED);
    // On refusal the word returns the mask of known groups. 0x1F covers bits 0 to 4, and 0x80 is
    // bit 7, outside it.
    EXPECT_EQ(word, 0x1Fu);
}

}  // namespace
