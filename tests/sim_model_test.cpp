// SPDX-License-Identifier: Apache-2.0
// The virtual gripper on its own: which frames it sends for a request and as its clock moves.
#include "fake_device.hpp"

#include <zugripper_sim.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using zutest::frame;
using zusim::VirtualGripper;

namespace {

ServoFrame request(std::initializer_list<uint8_t> data, uint32_t id = 5) { return frame(id, data); }

// A move request: byte0 = mode, word1 = target, word2 = speed, word3 = force limit.
ServoFrame move(uint16_t target, uint16_t speed, uint16_t force = 0) {
    return request({0xCF, 0x01, uint8_t(target), uint8_t(target >> 8), uint8_t(speed), uint8_t(speed >> 8),
                    uint8_t(force), uint8_t(force >> 8)});
}

int16_t positionOf(const ServoFrame& status) { return int16_t(status.data[2] | status.data[3] << 8); }

TEST(SimModel, Crc32MatchesTheStandardCheckValueAndChains) {
    const char* text = "123456789";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    EXPECT_EQ(zusim::crc32(bytes, 9), 0xCBF43926u);
    EXPECT_EQ(zusim::crc32(bytes + 4, 5, zusim::crc32(bytes, 4)), 0xCBF43926u);
    EXPECT_EQ(zusim::crc32(bytes, 0), 0u);
}

TEST(SimModel, AnswersOnlyFramesForItsIdentifierWithAKnownCode) {
    struct Row {
        const char* name;
        ServoFrame rq;
        size_t replies;
    };
    const Row rows[] = {
        {"own id, known code", request({0xA8}), 1},
        {"another device", request({0xA8}, 6), 0},
        {"a reply identifier", request({0xA8}, 0x105), 0},
        {"unknown code", request({0x01}), 0},
        {"code between known ones", request({0xB7}), 0},
        {"empty frame", frame(5, {0xA8}, 0), 0},
    };
    for (const Row& row : rows) {
        VirtualGripper dev;
        const auto out = dev.handle(row.rq);
        ASSERT_EQ(out.size(), row.replies) << row.name;
        if (!out.empty()) {
            EXPECT_EQ(out[0].id, 0x105u) << row.name;
            EXPECT_EQ(out[0].data[0], row.rq.data[0]) << row.name;
        }
    }
}

TEST(SimModel, ShortRequestIsRefusedWhereTheReplyCanSayNo) {
    VirtualGripper dev;
    const auto gains = dev.handle(frame(5, {0xA4, 1, 2, 3}));  // set-gains needs six payload bytes
    ASSERT_EQ(gains.size(), 1u);
    EXPECT_EQ(gains[0], frame(0x105, {0xA4, 0x00}));
    EXPECT_EQ(dev.state().positionPid.kp, 100);                // untouched
    EXPECT_TRUE(dev.handle(frame(5, {0xCF, 1, 2})).empty());   // a motion reply has no refusal form
}

TEST(SimModel, MoveRunsAtTheCommandedSpeedAndStopsAtTheTarget) {
    VirtualGripper dev;  // starts at 5000, 1 tick = 1 ms
    dev.handle(request({0xC0, 1}));
    const auto accepted = dev.handle(move(6000, 1000));
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].len, 24);
    EXPECT_EQ(accepted[0].data[1] >> 4, uint8_t(zusim::Motion::Moving));

    dev.advance(500);  // 1000 counts per second for half a second, less the time to get there
    EXPECT_LE(dev.state().position, 5500);
    EXPECT_GE(dev.state().position, 5480);
    EXPECT_NEAR(dev.state().speed, 1000, 10);
    dev.advance(700);
    const auto s = dev.state();
    EXPECT_EQ(s.position, 6000);
    EXPECT_EQ(s.speed, 0);
    EXPECT_EQ(s.motion, zusim::Motion::Idle);
    EXPECT_TRUE(s.flags & zusim::TargetReached);

    dev.handle(move(5000, 2000));
    dev.advance(150);
    EXPECT_LE(dev.state().position, 5750);  // 300 counts in 150 ms at 2000 counts/s, less accelerating
    EXPECT_GE(dev.state().position, 5700);
    EXPECT_NEAR(dev.state().speed, -2000, 20);
}

TEST(SimModel, ClosingFingersStopOnTheObjectAndPressWithTheForceLimit) {
    zusim::Config cfg;
    cfg.objectPosition = 5200;
    VirtualGripper dev(cfg);
    dev.handle(request({0xC0, 1}));
    dev.handle(move(9000, 5000, 700));
    dev.advance(1000);
    const auto s = dev.state();
    EXPECT_EQ(s.position, 5200);
    EXPECT_EQ(s.motion, zusim::Motion::Holding);
    EXPECT_EQ(s.current, 700);
    EXPECT_FALSE(s.flags & zusim::TargetReached);
    const auto status = dev.handle(request({0xA0}));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(positionOf(status[0]), 5200);
    EXPECT_EQ(int16_t(status[0].data[6] | status[0].data[7] << 8), 700);

    dev.handle(move(1000, 5000));  // opening frees the object
    dev.advance(10);
    EXPECT_EQ(dev.state().motion, zusim::Motion::Moving);
    EXPECT_LT(dev.state().position, 5200);
}

TEST(SimModel, MotionIsRefusedWhileDisabledFaultedOrBraked) {
    VirtualGripper dev;
    dev.handle(move(6000, 1000));  // not enabled
    dev.advance(100);
    EXPECT_EQ(dev.state().position, 5000);

    dev.handle(request({0xC0, 1}));
    dev.handle(move(20000, 1000));  // beyond the stroke: fault, no motion
    EXPECT_EQ(dev.state().fault, zusim::FaultTargetOutOfStroke);
    dev.handle(move(6000, 1000));
    dev.advance(100);
    EXPECT_EQ(dev.state().position, 5000);
    EXPECT_EQ(dev.handle(request({0xC9, 0}))[0], frame(0x105, {0xC9, 0x00}));

    dev.handle(request({0xA7}));
    dev.handle(request({0xCC, 2}));  // emergency stop engages the brake
    dev.handle(move(6000, 1000));
    dev.advance(100);
    EXPECT_EQ(dev.state().position, 5000);
    dev.handle(request({0xCC, 1}));
    dev.handle(move(6000, 1000));
    dev.advance(100);
    EXPECT_GT(dev.state().position, 5080);  // about 100 counts at 1000 counts/s
    EXPECT_LE(dev.state().position, 5100);
}

TEST(SimModel, PeriodicStatusFramesFollowTheUpdateRate) {
    VirtualGripper dev;
    EXPECT_TRUE(dev.advance(100).empty());
    const auto ack = dev.handle(request({0xEE, 100, 0}));  // 100 per second = every 10 ticks
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0], frame(0x105, {0xEE, 0x01, 100, 0}));
    const auto frames = dev.advance(100);
    ASSERT_EQ(frames.size(), 10u);
    for (const ServoFrame& f : frames) {
        EXPECT_EQ(f.id, 0x105u);
        EXPECT_EQ(f.data[0], 0xCF);
        EXPECT_EQ(f.len, 24);
    }
    dev.handle(request({0xEE, 0, 0}));
    EXPECT_TRUE(dev.advance(100).empty());
}

TEST(SimModel, VersionSegmentsHaveOneSizeAndTheLastCarriesBit7) {
    zusim::Config cfg;
    cfg.version = "VG 1.2.3 test";  // 13 bytes + terminator in segments of 5
    cfg.versionSegmentSize = 5;
    VirtualGripper dev(cfg);
    const auto segments = dev.handle(request({0xF0}));
    ASSERT_EQ(segments.size(), 3u);
    std::string text;
    for (size_t k = 0; k < segments.size(); ++k) {
        EXPECT_EQ(segments[k].len, 7) << k;
        EXPECT_EQ(segments[k].data[1], k == 2 ? 0x82 : k) << k;
        text.append(reinterpret_cast<const char*>(&segments[k].data[2]), 5);
    }
    EXPECT_STREQ(text.c_str(), "VG 1.2.3 test");

    dev.setMultiFrame(false);
    const auto single = dev.handle(request({0xF0}));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].data[1], 0x80);
    EXPECT_EQ(single[0].len, 2 + 14);
}

TEST(SimModel, UpgradeStartNegotiatesThenReportsProgressUntilReady) {
    VirtualGripper dev;  // transfer word 0x0400, chunk limit 48
    const auto proposal = dev.handle(request({0xF1, 0x00, 0x10, 0x00, 0x00, 0x02, 60}));
    ASSERT_EQ(proposal.size(), 1u);
    EXPECT_EQ(proposal[0], frame(0x105, {0xF1, 0, 0x00, 0x04, 48}));

    const auto accepted = dev.handle(request({0xF1, 0x00, 0x10, 0x00, 0x00, 0x04, 32}));
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0], frame(0x105, {0xF1, 2, 0x00, 0x04, 32}));

    std::vector<uint8_t> states;
    for (const ServoFrame& f : dev.advance(20)) states.push_back(f.data[1]);
    EXPECT_EQ(states, (std::vector<uint8_t>{3, 5}));

    // Chunks beyond the agreed limit or the image are answered with the error position.
    std::vector<uint8_t> chunk(40, 0xAB);
    ServoFrame tooLong = frame(5, {0xF2, 0, 0, 0});
    std::memcpy(&tooLong.data[4], chunk.data(), chunk.size());
    tooLong.len = uint8_t(4 + chunk.size());
    EXPECT_EQ(dev.handle(tooLong)[0], frame(0x105, {0xF2, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(dev.handle(frame(5, {0xF2, 0xFE, 0x0F, 0x00, 1, 2, 3}))[0], frame(0x105, {0xF2, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(dev.handle(frame(5, {0xF2, 0xFD, 0x0F, 0x00, 1, 2, 3}))[0], frame(0x105, {0xF2, 0xFD, 0x0F, 0x00}));
}

TEST(SimModel, LogUploadNeedsAStartAndReadsPastTheEndAsErased) {
    zusim::Config cfg;
    cfg.bootLogEntries = 2;
    VirtualGripper dev(cfg);
    const size_t size = dev.log().size();  // two history entries and the power-on entry
    ASSERT_EQ(size, 24u);
    EXPECT_EQ(dev.handle(request({0xE1, 0, 0, 0}))[0].len, 1);  // no upload open
    const auto start = dev.handle(request({0xE0, 4}));
    EXPECT_EQ(start[0], frame(0x105, {0xE0, 1, 24, 0, 0, 0, 4}));
    const auto tail = dev.handle(request({0xE1, 22, 0, 0}));
    EXPECT_EQ(tail[0], frame(0x105, {0xE1, 22, 0, 0, dev.log()[22], dev.log()[23], 0xFF, 0xFF}));
    const auto stop = dev.handle(request({0xE2}));
    const uint32_t crc = zusim::crc32(dev.log().data(), size);
    EXPECT_EQ(stop[0], frame(0x105, {0xE2, uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)}));
}

TEST(SimModel, SameSeedGivesTheSameFaultsAndAnotherSeedOthers) {
    auto run = [](uint64_t seed) {
        zusim::Config cfg;
        cfg.faults.seed = seed;
        cfg.faults.rates.drop = 0.3;
        cfg.faults.rates.corruptFlag = 0.3;
        cfg.faults.rates.duplicate = 0.3;
        VirtualGripper dev(cfg);
        std::vector<std::vector<ServoFrame>> replies;
        for (int i = 0; i < 60; ++i) replies.push_back(dev.handle(request({0xA8})));
        return replies;
    };
    const auto a = run(11), b = run(11), c = run(12);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(SimModel, LateReplyComesOutOfAdvanceAfterTheGivenTicks) {
    zusim::Config cfg;
    cfg.faults.rates.late = 1;
    cfg.faults.lateTicks = 30;
    VirtualGripper dev(cfg);
    EXPECT_TRUE(dev.handle(request({0xAB})).empty());
    EXPECT_TRUE(dev.advance(29).empty());
    const auto late = dev.advance(1);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0], frame(0x105, {0xAB, 1, 0x88, 0x13}));  // position 5000
    EXPECT_EQ(dev.faultsInjected(), 1u);
}

TEST(SimModel, FaultsHitOnlyTheChosenCodeAfterTheSkippedReplies) {
    zusim::Config cfg;
    cfg.faults.rates.refuse = 1;
    cfg.faults.onlyCode = 0xE5;
    cfg.faults.skipReplies = 2;
    cfg.faults.maxFaults = 1;
    VirtualGripper dev(cfg);
    EXPECT_EQ(dev.handle(request({0xA8}))[0].data[1], 1);
    const ServoFrame piece = request({0xE5, 0, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(dev.handle(piece)[0].data[1], 1);
    EXPECT_EQ(dev.handle(piece)[0].data[1], 1);
    EXPECT_EQ(dev.handle(piece)[0].data[1], 0);  // the third piece is refused
    EXPECT_EQ(dev.handle(piece)[0].data[1], 1);  // one fault at most
}

}  // namespace
