// SPDX-License-Identifier: Apache-2.0
// Motion of the virtual gripper through the library's exports, on simulated ticks: enable, homing,
// moves to a target, an object in the way, stop and brake, a fault that blocks motion until cleared.
#include "fake_device.hpp"

#include <zugripper_sim.hpp>

#include <gtest/gtest.h>

namespace {

// Runs a virtual gripper through the exported calls and checks where its fingers are after a
// chosen number of simulated ticks. Each test builds its own rig, so each starts from a fresh
// device with the fingers at 5000 counts. A test sends a command, advances the link so that the
// simulated motion happens, then reads position, speed, current and flags back. One tick stands
// for a millisecond, so a position check is speed times ticks, with a small band for the time
// spent accelerating. Motion has to be enabled before a command can move anything.
constexpr uint16_t kWait = 100;

// Members initialise in the order they are declared: link is built from dev and bus is taken from
// link, so dev must stay first and bus after link. Pass a Rig by reference, as bus belongs to the
// link of the original.
struct Rig {
    explicit Rig(zusim::Config cfg = {}) : dev(cfg) {}
    zusim::VirtualGripper dev;
    zusim::SyncLink link{dev};
    ServoBus* bus = link.bus();
    // Reports from this device are expected under frame id 0x105, which is 0x100 plus this id.
    // Change the listeners below along with it.
    uint8_t id = 5;

    // Returns the status from the command's own reply, before any tick has run. The call is
    // expected to give OK even when the gripper is braked or faulted; those outcomes show only in
    // the returned status. EXPECT is used because gtest's ASSERT macros need a function returning
    // void.
    MotionStatus moveTo(uint16_t target, uint16_t speed, uint16_t force = 0) {
        const MotionCommand cmd{zusim::ModeMove, target, speed, force};
        MotionStatus s{};
        EXPECT_EQ(ZuGripper_MotionControl(bus, id, &cmd, &s, kWait), ZU_RESULT_OK);
        return s;
    }
    // Uses the same export as moveTo, but ModeQuery leaves a running move and its target alone, so
    // it can be called midway.
    MotionStatus query() {
        const MotionCommand cmd{zusim::ModeQuery, 0, 0, 0};
        MotionStatus s{};
        EXPECT_EQ(ZuGripper_MotionControl(bus, id, &cmd, &s, kWait), ZU_RESULT_OK);
        return s;
    }
};

uint16_t encoderNow(Rig& rig) {
    uint16_t v = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(rig.bus, rig.id, &v, kWait), ZU_RESULT_OK);
    return v;
}

TEST(SimMotion, MoveReachesItsTargetOverTicksAndEveryReadingAgrees) {
    Rig rig;
    ASSERT_EQ(ZuGripper_SetMotionEnable(rig.bus, rig.id, 1, kWait), ZU_RESULT_OK);
    MotionStatus s = rig.moveTo(7000, 4000);
    EXPECT_EQ(s.statusHigh, uint8_t(zusim::Motion::Moving));
    EXPECT_EQ(s.statusLow & zusim::Enabled, zusim::Enabled);

    // 4000 counts per second for a quarter second, less what getting to that speed cost (the speed
    // loop takes some 30 ms: about 60 counts).
    rig.link.advance(250);
    s = rig.query();
    // The start is 5000, and 4000 counts per second over 250 ticks adds 1000, hence 6000 as the
    // upper limit.
    EXPECT_LE(s.value1, 6000);
    EXPECT_GE(s.value1, 6000 - 130);
    EXPECT_NEAR(s.value2, 4000, 40);
    EXPECT_NEAR(s.value3, 100 + 4000 / 50, 10);  // friction at that speed
    EXPECT_EQ(encoderNow(rig), s.value1);
    uint16_t stroke = 0, current = 0;
    ASSERT_EQ(ZuGripper_GetStroke(rig.bus, rig.id, &stroke, kWait), ZU_RESULT_OK);
    ASSERT_EQ(ZuGripper_GetIqCurrent(rig.bus, rig.id, &current, kWait), ZU_RESULT_OK);
    EXPECT_EQ(stroke, s.value1);
    EXPECT_EQ(int16_t(current), s.value3);

    // The whole move is 2000 counts, 500 ticks at full speed. With the 250 already run this makes
    // 700, leaving 200 for accelerating and settling.
    rig.link.advance(450);
    MotionStatus info{};
    ASSERT_EQ(ZuFunc_ReadMotorinformation(rig.bus, rig.id, &info, kWait), ZU_RESULT_OK);
    EXPECT_EQ(info.code, 0xA0);
    EXPECT_EQ(info.value1, 7000);
    EXPECT_EQ(info.value2, 0);
    EXPECT_EQ(info.statusHigh, uint8_t(zusim::Motion::Idle));
    EXPECT_TRUE(info.statusLow & zusim::TargetReached);
    uint16_t limit = 0, strokeLimit = 0;
    ASSERT_EQ(ZuGripper_GetEncoderLimit(rig.bus, rig.id, &limit, kWait), ZU_RESULT_OK);
    ASSERT_EQ(ZuGripper_GetStroke_Limit(rig.bus, rig.id, &strokeLimit, kWait), ZU_RESULT_OK);
    EXPECT_EQ(limit, 10000);
    EXPECT_EQ(strokeLimit, limit);
    // The limit travels low byte first: 10000 is 0x2710, so extra[10] holds 0x10 and extra[11]
    // holds 0x27.
    EXPECT_EQ(info.extra[10] | info.extra[11] << 8, limit);
}

TEST(SimMotion, HomingOpensToZeroAndSetsTheHomedFlag) {
    Rig rig;
    EXPECT_EQ(ZuGripper_Home_Control(rig.bus, rig.id, 0, kWait), ZU_RESULT_REFUSED);  // not enabled yet
    ASSERT_EQ(ZuGripper_SetMotionEnable(rig.bus, rig.id, 1, kWait), ZU_RESULT_OK);
    ASSERT_EQ(ZuGripper_Home_Control(rig.bus, rig.id, 0, kWait), ZU_RESULT_OK);
    MotionStatus s = rig.query();
    EXPECT_EQ(s.statusHigh, uint8_t(zusim::Motion::Homing));
    // The flag is raised when homing finishes, not when it is accepted.
    EXPECT_FALSE(s.statusLow & zusim::Homed);
    rig.link.advance(1300);  // 5000 counts at 5000 per second, with the time to speed up and settle
    s = rig.query();
    EXPECT_EQ(s.value1, 0);
    EXPECT_EQ(s.statusHigh, uint8_t(zusim::Motion::Idle));
    EXPECT_TRUE(s.statusLow & zusim::Homed);

    EXPECT_EQ(ZuGripper_HomeControl(rig.bus, rig.id, 1, kWait), ZU_RESULT_OK);  // towards closed
    rig.link.advance(2300);  // the whole stroke, 10000 counts at 5000 per second, and settling
    EXPECT_EQ(encoderNow(rig), 10000);
    EXPECT_EQ(ZuGripper_HomeControl(rig.bus, rig.id, 2, kWait), ZU_RESULT_REFUSED);
}

TEST(SimMotion, ObjectStopsTheFingersAndTheForceReportShowsTheGrip) {
    zusim::Config cfg;
    // The object sits between the start at 5000 and the target at 10000, so the fingers meet it
    // after 1500 counts.
    cfg.objectPosition = 6500;
    Rig rig(cfg);
    ASSERT_EQ(ZuGripper_SetMotionEnable(rig.bus, rig.id, 1, kWait), ZU_RESULT_OK);
    rig.moveTo(10000, 10000, 800);
    rig.link.advance(500);
    const MotionStatus s = rig.query();
    EXPECT_EQ(s.value1, 6500);
    EXPECT_EQ(s.value2, 0);
    // While gripping, the current settles at the force given in the command.
    EXPECT_EQ(s.value3, 800);
    EXPECT_EQ(s.statusHigh, uint8_t(zusim::Motion::Holding));

    const uint8_t settings[2] = {1, 20};  // periodic reports every 20 ticks
    ForceReport report{};
    ASSERT_EQ(ZuGripper_SetMotionForceReport(rig.bus, rig.id, settings, &report, kWait), ZU_RESULT_OK);
    EXPECT_EQ(report.byte0, 1);  // contact
    EXPECT_EQ(uint16_t(report.readings[0]), 800);
    EXPECT_EQ(uint16_t(report.readings[2]), 6500);
    uint16_t adc = 0;
    ASSERT_EQ(ZuGripper_GetTouchCalibrationAdc(rig.bus, rig.id, &adc, kWait), ZU_RESULT_OK);
    EXPECT_EQ(uint16_t(report.readings[1]), adc);
    EXPECT_GT(adc, 1000);  // pressure on the sensor

    // The listener is added before the ticks run, and without a callback the matching frame is
    // left in this variable for the parser. It must therefore outlive the advance.
    ServoFrame reports = zutest::frame(0x105, {0xD1});
    ASSERT_GE(ZuGripper_AddListen(rig.bus, &reports, nullptr), 0);
    rig.link.advance(20);
    uint16_t idOut = 0;
    ForceReport periodic{};
    ASSERT_EQ(AsynParse_ZuGripper_ForceSensorReport(&reports, &idOut, &periodic), ZU_RESULT_OK);
    EXPECT_EQ(uint16_t(periodic.readings[0]), 800);
    // The parser hands back the full frame id, not the device id 5.
    EXPECT_EQ(idOut, 0x105);
}

TEST(SimMotion, StopHoldsThePositionAndTheEmergencyBrakeBlocksUntilReleased) {
    Rig rig;
    ASSERT_EQ(ZuGripper_SetMotionEnable(rig.bus, rig.id, 1, kWait), ZU_RESULT_OK);
    rig.moveTo(9000, 1000);
    rig.link.advance(100);
    ASSERT_EQ(ZuGripper_Stop(rig.bus, rig.id, 0, kWait), ZU_RESULT_OK);
    const uint16_t stopped = encoderNow(rig);
    EXPECT_LE(stopped, 5100);  // 100 counts at 1000 counts/s, less the time to get to that speed
    EXPECT_GE(stopped, 5070);
    // A second advance shows that the fingers do not coast or resume the old target.
    rig.link.advance(100);
    EXPECT_EQ(encoderNow(rig), stopped);

    ASSERT_EQ(ZuGripper_Stop(rig.bus, rig.id, 2, kWait), ZU_RESULT_OK);  // emergency stop
    MotionStatus s = rig.moveTo(9000, 1000);
    EXPECT_EQ(s.statusHigh, uint8_t(zusim::Motion::Braked));
    rig.link.advance(100);
    EXPECT_EQ(encoderNow(rig), stopped);
    EXPECT_EQ(ZuGripper_EmergencyBrakeRelease(rig.bus, rig.id, 3, kWait), ZU_RESULT_REFUSED);
    ASSERT_EQ(ZuGripper_EmergencyBrakeRelease(rig.bus, rig.id, 1, kWait), ZU_RESULT_OK);
    // The move is sent again after the release, so the test does not depend on the blocked one
    // being remembered.
    rig.moveTo(9000, 1000);
    rig.link.advance(100);
    EXPECT_LE(encoderNow(rig), stopped + 100);
    EXPECT_GE(encoderNow(rig), stopped + 70);
}

TEST(SimMotion, FaultBlocksMotionUntilCleared) {
    Rig rig;
    ASSERT_EQ(ZuGripper_SetMotionEnable(rig.bus, rig.id, 1, kWait), ZU_RESULT_OK);
    MotionStatus s = rig.moveTo(12000, 1000);  // beyond the 10000-count stroke
    EXPECT_EQ(s.statusHigh, uint8_t(zusim::Motion::Fault));
    EXPECT_TRUE(s.statusLow & zusim::FaultPending);
    MotionStatus info{};
    ASSERT_EQ(ZuFunc_ReadMotorinformation(rig.bus, rig.id, &info, kWait), ZU_RESULT_OK);
    EXPECT_EQ(info.extra[4], zusim::FaultTargetOutOfStroke);

    rig.moveTo(6000, 1000);
    rig.link.advance(100);
    EXPECT_EQ(encoderNow(rig), 5000);
    // A motion list is refused outright during a fault, whereas a move gets OK and reports the
    // fault in its status.
    EXPECT_EQ(ZuGripper_ApplyMotionList(rig.bus, rig.id, 0, 50, kWait), ZU_RESULT_REFUSED);

    ASSERT_EQ(ZuGripper_ClearFault(rig.bus, rig.id, kWait), ZU_RESULT_OK);
    s = rig.moveTo(6000, 1000);
    EXPECT_EQ(s.statusHigh, uint8_t(zusim::Motion::Moving));
    EXPECT_FALSE(s.statusLow & zusim::FaultPending);
    rig.link.advance(100);
    const uint16_t moved = encoderNow(rig);
    EXPECT_LE(moved, 5100);
    EXPECT_GE(moved, 5070);

    // The fault is raised on the device itself, not over the bus. Without it the fingers would
    // travel about 100 more counts towards 6000.
    rig.dev.raiseFault(0x33);  // a drive fault while moving stops the fingers at once
    rig.link.advance(100);
    EXPECT_EQ(encoderNow(rig), moved);
    ASSERT_EQ(ZuFunc_ReadMotorinformation(rig.bus, rig.id, &info, kWait), ZU_RESULT_OK);
    EXPECT_EQ(info.extra[4], 0x33);
}

TEST(SimMotion, MotionListsDriveToTheirPresetsAtAShareOfTheTopSpeed) {
    Rig rig;
    ASSERT_EQ(ZuGripper_SetMotionEnable(rig.bus, rig.id, 1, kWait), ZU_RESULT_OK);
    ASSERT_EQ(ZuGripper_ApplyMotionList(rig.bus, rig.id, 3, 10, kWait), ZU_RESULT_OK);  // quarter stroke, 2000/s
    rig.link.advance(500);  // 1000 counts, less getting to 2000/s: under 30 counts
    // Travel is downwards from 5000, so the lag leaves the fingers above 4000 and the band lies on
    // that side.
    EXPECT_GE(encoderNow(rig), 4000);
    EXPECT_LE(encoderNow(rig), 4030);
    rig.link.advance(1000);
    EXPECT_EQ(encoderNow(rig), 2500);
    EXPECT_EQ(ZuGripper_ApplyMotionList(rig.bus, rig.id, 4, 10, kWait), ZU_RESULT_REFUSED);
    EXPECT_EQ(ZuGripper_ApplyMotionList(rig.bus, rig.id, 1, 101, kWait), ZU_RESULT_REFUSED);
}

TEST(SimMotion, PeriodicStatusReachesAListenerAtTheUpdateRate) {
    Rig rig;
    int frames = 0;
    static int* counter = nullptr;
    // The listener is a lambda without captures, so it reaches the local count through this static
    // pointer. Setting it on each run keeps it from pointing at an earlier run's stack.
    counter = &frames;
    ServoFrame last = zutest::frame(0x105, {0xCF});
    ASSERT_GE(ZuGripper_AddListen(rig.bus, &last, [](ServoFrame, ListenSlot*) { ++*counter; }), 0);
    ASSERT_EQ(ZuParam_SetUpateRate(rig.bus, rig.id, 200, nullptr, kWait), ZU_RESULT_OK);  // every 5 ticks
    ASSERT_EQ(ZuGripper_SetMotionEnable(rig.bus, rig.id, 1, kWait), ZU_RESULT_OK);
    rig.moveTo(8000, 2000);
    rig.link.advance(100);
    // 100 ticks at one frame per 5 ticks gives 20, so enabling and starting the move must add
    // none.
    EXPECT_EQ(frames, 20);
    EXPECT_EQ(last.len, 24);
    // Sent at tick 96 of 100: 192 counts at 2000/s, less accelerating to that speed.
    EXPECT_LE(int16_t(last.data[2] | last.data[3] << 8), 5192);
    // Position is in bytes 2 and 3, low byte first: 5192 is 0x1448, sent as 0x48 then 0x14.
    EXPECT_GE(int16_t(last.data[2] | last.data[3] << 8), 5192 - 30);
}

}  // namespace
