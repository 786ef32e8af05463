// SPDX-License-Identifier: Apache-2.0
// The virtual gripper's drive: the step response follows the loop gains as a device's would, and
// the device, tuned through the library, moves exactly as the drive model alone says.
#include <zugripper_sim.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr uint16_t kWait = 100;

zusim::StepFigures figuresOf(const zusim::DriveGains& gains, double from, double to, double speed = 5000,
                             double force = 500, double* topSpeed = nullptr, double* end = nullptr) {
    zusim::StepRun run;
    run.gains = gains;
    run.from = from;
    run.to = to;
    run.speedLimit = speed;
    run.currentLimit = force;
    run.duration = 2;
    const std::vector<zusim::StepSample> samples = zusim::simulateStep(run);
    if (topSpeed) {
        *topSpeed = 0;
        for (const zusim::StepSample& s : samples) *topSpeed = std::max(*topSpeed, std::fabs(s.speed));
    }
    if (end) *end = samples.back().position;
    return zusim::stepFigures(samples, from, to);
}

// A 200-count step at the top speed (20000 counts/s) and 500 mA, with the position loop's kp at
// 100 (default), 400 and 20. Tolerances are wide against the model's figures (rise 58 / 24 / 268
// ms, overshoot 0 / 6 / 0 %, settling 121 / 56 / 459 ms): what is checked is the direction of each
// change.
TEST(SimDrive, PositionGainChangesRiseAndOvershootTheWayADeviceWould) {
    zusim::DriveGains stiff, weak;
    stiff.position.kp = 400;
    weak.position.kp = 20;
    const zusim::StepFigures base = figuresOf({}, 5000, 5200, 20000);
    const zusim::StepFigures fast = figuresOf(stiff, 5000, 5200, 20000);
    const zusim::StepFigures slow = figuresOf(weak, 5000, 5200, 20000);

    // The default gains: well damped, on target in well under a second.
    EXPECT_LT(base.overshootPercent, 0.5);
    EXPECT_GT(base.settlingSeconds, 0);
    EXPECT_LT(base.settlingSeconds, 0.3);
    // Stiffer: rises faster and overshoots.
    EXPECT_LT(fast.riseSeconds, 0.6 * base.riseSeconds);
    EXPECT_GT(fast.overshootPercent, 3.0);
    // Weaker: rises and settles slowly, without overshoot.
    EXPECT_GT(slow.riseSeconds, 2 * base.riseSeconds);
    EXPECT_GT(slow.settlingSeconds, 2 * base.settlingSeconds);
    EXPECT_LT(slow.overshootPercent, 0.5);

    // A long move at a low speed is limited by that speed: kp changes only its approach.
    EXPECT_NEAR(figuresOf(stiff, 5000, 6000, 5000).riseSeconds, figuresOf({}, 5000, 6000, 5000).riseSeconds,
                0.005);  // 800 counts at 5000/s: 160 ms
    // The default gains do not overshoot at any speed or force limit.
    for (const double speed : {1000.0, 5000.0, 20000.0}) {
        for (const double force : {200.0, 500.0, 1000.0}) {
            EXPECT_LT(figuresOf({}, 5000, 9000, speed, force).overshootPercent, 0.5) << speed << " counts/s, " << force << " mA";
        }
    }
}

// Without the speed loop's integral nothing makes up for friction: the fingers cruise below the
// move's speed by the friction current over the proportional gain (0.16 mA per count/s), where
// v = 5000 - (100 + v / 50) / 0.16, about 3889 counts/s, and stop short of the target once the
// current left cannot overcome the Coulomb friction.
TEST(SimDrive, SpeedLoopIntegralIsWhatReachesTheCommandedSpeedAgainstFriction) {
    zusim::DriveGains noIntegral;
    noIntegral.speed.ki = 0;
    double top = 0, end = 0, baseTop = 0, baseEnd = 0;
    figuresOf(noIntegral, 5000, 8000, 5000, 500, &top, &end);
    figuresOf({}, 5000, 8000, 5000, 500, &baseTop, &baseEnd);
    EXPECT_NEAR(baseTop, 5000, 5);
    EXPECT_NEAR(top, 3889, 20);
    EXPECT_EQ(baseEnd, 8000);
    EXPECT_GT(std::fabs(end - 8000), zusim::Drive::kInPositionCounts);
}

// The device, given gains through the library's set exports, reports at every tick the position,
// speed and current that simulateStep gives for the same gains and move.
TEST(SimDrive, DeviceTunedThroughTheLibraryMovesAsTheModelSays) {
    struct Case {
        const char* name;
        PidGains position;
    };
    for (const Case& c : {Case{"default", {100, 10, 1}}, Case{"stiff", {400, 10, 1}}}) {
        SCOPED_TRACE(c.name);
        zusim::VirtualGripper dev;  // at 5000
        zusim::SyncLink link(dev);
        ASSERT_EQ(ZuGripper_SetMotorPositionPid(link.bus(), 5, &c.position, kWait), ZU_RESULT_OK);
        ASSERT_EQ(ZuGripper_SetMotionEnable(link.bus(), 5, 1, kWait), ZU_RESULT_OK);
        const MotionCommand move{zusim::ModeMove, 5200, 5000, 500};
        MotionStatus s{};
        ASSERT_EQ(ZuGripper_MotionControl(link.bus(), 5, &move, &s, kWait), ZU_RESULT_OK);

        zusim::StepRun run;
        run.gains.position = c.position;
        run.from = 5000;
        run.to = 5200;
        run.duration = 0.4;
        const std::vector<zusim::StepSample> model = zusim::simulateStep(run);
        std::vector<zusim::StepSample> seen;
        const MotionCommand query{zusim::ModeQuery, 0, 0, 0};
        for (const zusim::StepSample& m : model) {
            link.advance(1);
            ASSERT_EQ(ZuGripper_MotionControl(link.bus(), 5, &query, &s, kWait), ZU_RESULT_OK);
            seen.push_back({m.seconds, double(s.value1), double(s.value2), double(s.value3)});
            if (s.statusHigh != uint8_t(zusim::Motion::Moving)) continue;  // at rest the device shows its idle current
            ASSERT_NEAR(s.value1, m.position, 1.0) << "at " << m.seconds << " s";
            ASSERT_NEAR(s.value2, m.speed, 1.0) << "at " << m.seconds << " s";
            ASSERT_NEAR(s.value3, m.current, 1.0) << "at " << m.seconds << " s";
        }
        EXPECT_EQ(s.value1, 5200);
        EXPECT_EQ(s.statusHigh, uint8_t(zusim::Motion::Idle));
        const zusim::StepFigures expected = zusim::stepFigures(model, 5000, 5200);
        const zusim::StepFigures measured = zusim::stepFigures(seen, 5000, 5200);
        EXPECT_NEAR(measured.riseSeconds, expected.riseSeconds, 0.003);
        EXPECT_NEAR(measured.overshootPercent, expected.overshootPercent, 1.0);  // 1 count of 200 is 0.5 %
        EXPECT_NEAR(measured.settlingSeconds, expected.settlingSeconds, 0.005);  // whole counts against the model's
    }
}

TEST(SimDrive, StepFiguresReadRiseOvershootAndSettlingFromSamples) {
    // 0 -> 100: 10 % at 0.1 s, 90 % at 0.3 s, a peak of 120, inside 2 % from 0.6 s on.
    const std::vector<zusim::StepSample> samples = {
        {0.0, 0, 0, 0},   {0.1, 10, 0, 0},  {0.2, 50, 0, 0},  {0.3, 90, 0, 0},
        {0.4, 120, 0, 0}, {0.5, 95, 0, 0},  {0.6, 101, 0, 0}, {0.7, 100, 0, 0},
    };
    const zusim::StepFigures f = zusim::stepFigures(samples, 0, 100);
    EXPECT_DOUBLE_EQ(f.riseSeconds, 0.2);
    EXPECT_NEAR(f.overshootPercent, 20, 1e-9);
    EXPECT_DOUBLE_EQ(f.settlingSeconds, 0.6);
    // A step that never gets there has no rise and no settling.
    const zusim::StepFigures none = zusim::stepFigures({{0.1, 0, 0, 0}, {0.2, 5, 0, 0}}, 0, 100);
    EXPECT_EQ(none.riseSeconds, -1);
    EXPECT_EQ(none.settlingSeconds, -1);
}

}  // namespace
