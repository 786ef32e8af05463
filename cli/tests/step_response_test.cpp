// SPDX-License-Identifier: Apache-2.0
// Step figures against responses whose figures are known in closed form.
#include "step_response.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace zucli {
namespace {

// A second-order system's unit step, scaled from start to target, sampled every millisecond.
std::vector<StepSample> underdamped(double zeta, double omega, double start, double target, int ms) {
    std::vector<StepSample> out;
    const double wd = omega * std::sqrt(1 - zeta * zeta);
    for (int i = 0; i <= ms; ++i) {
        const double t = i / 1000.0;
        const double y = 1 - std::exp(-zeta * omega * t) * (std::cos(wd * t) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * t));
        out.push_back({static_cast<double>(i), static_cast<int>(std::lround(start + (target - start) * y)), 0, i % 7});
    }
    return out;
}

// The first time the continuous unit step reaches level, before its first peak.
double crossing(double zeta, double omega, double level) {
    const double wd = omega * std::sqrt(1 - zeta * zeta);
    auto y = [&](double t) {
        return 1 - std::exp(-zeta * omega * t) * (std::cos(wd * t) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * t));
    };
    double lo = 0, hi = std::numbers::pi / wd;
    for (int i = 0; i < 60; ++i) (y((lo + hi) / 2) < level ? lo : hi) = (lo + hi) / 2;
    return lo;
}

TEST(StepResponse, FiguresOfASecondOrderStepInBothDirections) {
    const double zeta = 0.3, omega = 40;  // rad/s
    const double overshoot = 100 * std::exp(-std::numbers::pi * zeta / std::sqrt(1 - zeta * zeta));  // 37.2 %
    for (const auto& [start, target] : {std::pair{1000.0, 9000.0}, std::pair{9000.0, 1000.0}}) {
        const auto f = analyzeStep(underdamped(zeta, omega, start, target, 1500), start, target, 2);
        EXPECT_NEAR(f.overshootPercent, overshoot, 0.2) << start << " -> " << target;
        // Settling within 2 %: the envelope exp(-zeta omega t) / sqrt(1 - zeta^2) falls below 0.02
        // at about 343 ms; the response itself enters the band for good a little earlier.
        ASSERT_TRUE(f.settlingMs);
        EXPECT_GT(*f.settlingMs, 250);
        EXPECT_LT(*f.settlingMs, 345);
        // 10 % to 90 % of the continuous response, found by bisection: 33.0 ms.
        ASSERT_TRUE(f.riseMs);
        EXPECT_NEAR(*f.riseMs, 1000 * (crossing(zeta, omega, 0.9) - crossing(zeta, omega, 0.1)), 0.5);
        EXPECT_EQ(f.peakCurrent, 6);
        EXPECT_EQ(f.bandCounts, 160);
    }
}

TEST(StepResponse, RampAndResponsesThatNeverGetThere) {
    // A ramp at 5 counts per ms from 0 to 1000, then still: 10 % at 20 ms, 90 % at 180 ms.
    std::vector<StepSample> ramp;
    for (int i = 0; i <= 400; ++i) ramp.push_back({static_cast<double>(i), std::min(5 * i, 1000), 0, 0});
    const auto f = analyzeStep(ramp, 0, 1000, 2);
    ASSERT_TRUE(f.riseMs);
    EXPECT_DOUBLE_EQ(*f.riseMs, 160);
    EXPECT_DOUBLE_EQ(f.overshootPercent, 0);
    ASSERT_TRUE(f.settlingMs);
    EXPECT_DOUBLE_EQ(*f.settlingMs, 196);  // 980 counts, the band's edge
    // Stuck at 50 %: no rise time, never settled.
    std::vector<StepSample> stuck;
    for (int i = 0; i <= 100; ++i) stuck.push_back({static_cast<double>(i), std::min(10 * i, 500), 0, 0});
    const auto g = analyzeStep(stuck, 0, 1000, 2);
    EXPECT_FALSE(g.riseMs);
    EXPECT_FALSE(g.settlingMs);
    EXPECT_DOUBLE_EQ(g.finalPosition, 500);
}

TEST(StepResponse, DeviceClockCountsFromTheReplyAcrossTheWrap) {
    DeviceClock clock(65530);
    EXPECT_EQ(clock.msOf(65530), 0.0);
    // A status sent before the reply (queued while the request was on its way) has no step time.
    EXPECT_FALSE(clock.msOf(65525));
    EXPECT_EQ(clock.msOf(65535), 5.0);
    EXPECT_EQ(clock.msOf(4), 10.0);  // across the wrap
    EXPECT_FALSE(clock.msOf(3));
    // Longer than one lap of the counter, one status a millisecond.
    double ms = 10;
    for (unsigned t = 5; t < 5 + 70000; ++t) ms = clock.msOf(t & 0xFFFF).value_or(-1);
    EXPECT_EQ(ms, 70010.0);
}

TEST(StepResponse, CsvHasTheFiguresAsCommentsThenOneLinePerSample) {
    const std::string csv = stepCsv({{0, 10, 1, 2}, {1.5, 20, 3, -4}}, 30, {"rise time: 1.0 ms", "peak current: 4 mA"});
    EXPECT_EQ(csv, "# rise time: 1.0 ms\n# peak current: 4 mA\nms,position,speed,current,target\n0.000,10,1,2,30\n1.500,20,3,-4,30\n");
}

TEST(StepResponse, SummaryNamesEachFigureWithItsUnitOnce) {
    std::vector<StepSample> ramp;
    for (int i = 0; i <= 400; ++i) ramp.push_back({static_cast<double>(i), std::min(5 * i, 1040) - (i > 208 ? 40 : 0), 0, 300});
    const auto f = analyzeStep(ramp, 0, 1000, 2);
    const auto lines = stepSummary(f);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "rise time: 160.0 ms (10 % at 20.0 ms, 90 % at 180.0 ms)");
    EXPECT_EQ(lines[1], "overshoot: 4.0 % (40 counts, peak 1040 at 208.0 ms)");
    EXPECT_EQ(lines[2].rfind("settling time: 209.0 ms (band +/- 20 counts, 2 % of the step)", 0), 0u) << lines[2];
    EXPECT_EQ(lines[4], "peak current: 300 mA");
}

// Where the step's time begins: the statuses in the order they are taken, each with the target and
// the device clock it shows, and the times they give (-1: no sample). The target given is 6000.
TEST(StepResponse, StepClockBeginsWithTheFirstStatusOfTheMove) {
    struct Status {
        unsigned target, clock;
    };
    struct Case {
        const char* name;
        std::optional<unsigned> targetBefore;
        std::vector<Status> statuses;
        std::vector<double> ms;
    };
    const Case cases[] = {
        {"the reply, then every millisecond", 5000, {{6000, 1000}, {6000, 1001}, {6000, 1002}, {6000, 1005}}, {0, 1, 2, 5}},
        // The reply's wait took a status frame sent before the device took the move.
        {"status frames before the move", 5000, {{5000, 990}, {5000, 991}, {6000, 1000}, {6000, 999}, {6000, 1001}},
         {-1, -1, 0, -1, 1}},
        {"a target the device made its own", 5000, {{5000, 7}, {5800, 8}, {5800, 9}}, {-1, 0, 1}},
        {"the same target as before", 6000, {{6000, 7}, {6000, 8}}, {0, 1}},
        {"statuses without target or clock", std::nullopt, {{0, 0}, {0, 0}, {0, 0}}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        StepClock clock(c.targetBefore, 6000);
        std::vector<double> ms;
        for (const Status& s : c.statuses) ms.push_back(clock.msOf(s.target, s.clock).value_or(-1));
        EXPECT_EQ(ms, c.ms) << c.name;
    }
}

}  // namespace
}  // namespace zucli
