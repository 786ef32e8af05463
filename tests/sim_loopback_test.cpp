// SPDX-License-Identifier: Apache-2.0
// The two ways of putting the virtual gripper behind a ServoBus: the threaded loopback and the
// synchronous link; several of them in one process, the tap, the clock, start and stop.
#include "fake_device.hpp"

#include <zugripper_sim.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr uint16_t kWait = 2000;  // ticks of 1 ms

// Waits for something the receive thread does; the bound only keeps a broken build from hanging.
template <class Pred>
bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

zusim::Config at(int32_t position, uint8_t id = 5) {
    zusim::Config cfg;
    cfg.id = id;
    cfg.startPosition = position;
    return cfg;
}

TEST(SimLoopback, TapSeesEachFrameSentAndReceived) {
    zusim::VirtualGripper dev;
    zusim::Loopback loop(dev);
    std::mutex m;
    std::vector<std::pair<zusim::Direction, ServoFrame>> seen;
    loop.setTap([&](zusim::Direction d, const ServoFrame& f) {
        std::lock_guard<std::mutex> lock(m);
        seen.emplace_back(d, f);
    });
    ASSERT_TRUE(loop.start());
    uint16_t value = 0;
    ASSERT_EQ(ZuGripper_GetEncoderNow(loop.bus(), 5, &value, kWait), ZU_RESULT_OK);
    EXPECT_EQ(value, 5000);
    loop.stop();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, zusim::Direction::Sent);
    EXPECT_EQ(seen[0].second, zutest::frame(5, {0xAB}));
    EXPECT_EQ(seen[1].first, zusim::Direction::Received);
    EXPECT_EQ(seen[1].second, zutest::frame(0x105, {0xAB, 0x01, 0x88, 0x13}));
}

TEST(SimLoopback, CanFdLengthIsTheNextLengthABusCarries) {
    const std::pair<uint8_t, uint8_t> cases[] = {{0, 0},   {5, 5},   {8, 8},   {9, 12},  {12, 12}, {13, 16},
                                                 {18, 20}, {21, 24}, {25, 32}, {33, 48}, {49, 64}, {64, 64}};
    for (const auto& [len, padded] : cases) EXPECT_EQ(zusim::canFdLength(len), padded) << int(len);
    ServoFrame f = zutest::frame(5, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    f.data[20] = 0x77;  // past len: not on the wire
    const ServoFrame wire = zusim::padToCanFd(f);
    EXPECT_EQ(wire.len, 12);
    EXPECT_EQ(wire.data[8], 9);
    for (size_t i = 9; i < ZU_FRAME_DATA_SIZE; ++i) EXPECT_EQ(wire.data[i], 0) << i;
}

// Both links carry what a CAN FD bus carries: every frame at a valid length, padded with zeros. A
// 48-byte chunk (a 52-byte frame) reaches the device as 64 bytes, which it reads as a 60-byte
// chunk and refuses; a 44-byte chunk (48) is taken. The force report comes at 20 bytes.
TEST(SimLoopback, BothLinksCarryOnlyCanFdLengthsPaddedWithZeros) {
    for (const bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "Loopback" : "SyncLink");
        zusim::VirtualGripper dev;
        std::mutex m;
        std::vector<ServoFrame> seen;
        const zusim::Tap tap = [&](zusim::Direction, const ServoFrame& f) {
            std::lock_guard<std::mutex> lock(m);
            seen.push_back(f);
        };
        std::unique_ptr<zusim::Loopback> loop;
        std::unique_ptr<zusim::SyncLink> link;
        ServoBus* bus = nullptr;
        if (threaded) {
            loop = std::make_unique<zusim::Loopback>(dev);
            loop->setTap(tap);
            ASSERT_TRUE(loop->start());
            bus = loop->bus();
        } else {
            link = std::make_unique<zusim::SyncLink>(dev);
            link->setTap(tap);
            bus = link->bus();
        }
        uint16_t word = 0x0400;
        uint8_t chunk = 48, state = 0;
        ASSERT_EQ(ZuFunc_StartUpgrade(bus, 5, 1000, &word, &chunk, &state, kWait), ZU_RESULT_OK);
        uint8_t bytes[48];
        for (uint8_t i = 0; i < 48; ++i) bytes[i] = uint8_t(0xA0 + i);
        uint32_t returned = 0;
        ASSERT_EQ(ZuFunc_WriteUpgradeData(bus, 5, 0, bytes, 48, &returned, kWait), ZU_RESULT_OK);
        EXPECT_EQ(returned, 0xFFFFFFu);
        ASSERT_EQ(ZuFunc_WriteUpgradeData(bus, 5, 0, bytes, 44, &returned, kWait), ZU_RESULT_OK);
        EXPECT_EQ(returned, 0u);
        EXPECT_EQ(dev.receivedImage()[43], 0xA0 + 43);
        EXPECT_EQ(dev.receivedImage()[44], 0xFF);  // still erased: nothing of the padding was taken
        const uint8_t settings[2] = {0, 0};
        ForceReport report{};
        ASSERT_EQ(ZuGripper_SetMotionForceReport(bus, 5, settings, &report, kWait), ZU_RESULT_OK);
        if (loop) loop->stop();

        std::lock_guard<std::mutex> lock(m);
        bool sawForce = false, sawPadded = false;
        for (const ServoFrame& f : seen) {
            EXPECT_EQ(zusim::canFdLength(f.len), f.len) << std::hex << f.id << " code " << int(f.data[0]);
            for (size_t i = f.len; i < ZU_FRAME_DATA_SIZE; ++i) EXPECT_EQ(f.data[i], 0) << i;
            if (f.data[0] == ZU_CODE_FORCE_REPORT && f.id == 0x105) sawForce = f.len == 20;
            if (f.data[0] == ZU_CODE_UPGRADE_DATA && f.id == 5 && f.len == 64) sawPadded = f.data[51] == 0xA0 + 47 && f.data[52] == 0;
        }
        EXPECT_TRUE(sawForce);
        EXPECT_TRUE(sawPadded);
    }
}

TEST(SimLoopback, SeveralLinksInOneProcessEachServeTheirOwnDevices) {
    zusim::VirtualGripper a(at(1000)), b(at(2000)), c(at(3000)), d(at(4000, 6));
    zusim::Loopback first(a), second(b);
    zusim::SyncLink third(c);
    third.attach(d);  // two devices on one bus
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(third.ok());
    uint16_t va = 0, vb = 0, vc = 0, vd = 0;
    ASSERT_EQ(ZuGripper_GetEncoderNow(first.bus(), 5, &va, kWait), ZU_RESULT_OK);
    ASSERT_EQ(ZuGripper_GetEncoderNow(second.bus(), 5, &vb, kWait), ZU_RESULT_OK);
    ASSERT_EQ(ZuGripper_GetEncoderNow(third.bus(), 5, &vc, kWait), ZU_RESULT_OK);
    ASSERT_EQ(ZuGripper_GetEncoderNow(third.bus(), 6, &vd, kWait), ZU_RESULT_OK);
    EXPECT_EQ(va, 1000);
    EXPECT_EQ(vb, 2000);
    EXPECT_EQ(vc, 3000);
    EXPECT_EQ(vd, 4000);
}

TEST(SimLoopback, EveryTrampolineTakenRefusesOneMoreLink) {
    std::vector<std::unique_ptr<zusim::VirtualGripper>> devices;
    std::vector<std::unique_ptr<zusim::SyncLink>> links;
    for (size_t i = 0; i < zusim::kMaxLinks; ++i) {
        devices.push_back(std::make_unique<zusim::VirtualGripper>());
        links.push_back(std::make_unique<zusim::SyncLink>(*devices.back()));
        ASSERT_TRUE(links.back()->ok()) << i;
    }
    zusim::VirtualGripper extra;
    zusim::Loopback loop(extra);
    EXPECT_FALSE(loop.start());
    EXPECT_FALSE(zusim::SyncLink(extra).ok());
    links.pop_back();  // a released trampoline serves the next link
    EXPECT_TRUE(loop.start());
    uint16_t value = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(loop.bus(), 5, &value, kWait), ZU_RESULT_OK);
}

TEST(SimLoopback, StartAndStopCanRepeatAndStopClearsTheBus) {
    zusim::VirtualGripper dev;
    zusim::Loopback loop(dev);
    for (size_t round = 0; round < 2 * zusim::kMaxLinks; ++round) {
        ASSERT_TRUE(loop.start()) << round;
        EXPECT_FALSE(loop.start());  // already running
        uint16_t value = 0;
        ASSERT_EQ(ZuGripper_GetEncoderNow(loop.bus(), 5, &value, kWait), ZU_RESULT_OK);
        loop.stop();
        EXPECT_FALSE(loop.running());
        EXPECT_EQ(loop.bus()->hooks, nullptr);
        EXPECT_EQ(loop.bus()->sendFrame, nullptr);
    }
}

TEST(SimLoopback, ManualClockMovesTheBusCounterAndTheDevicesTogether) {
    zusim::VirtualGripper dev;
    zusim::Loopback::Options options;
    options.tickPeriod = std::chrono::microseconds(0);
    options.bus.tickModulus = 100;
    zusim::Loopback loop(dev, options);
    ASSERT_TRUE(loop.start());
    EXPECT_EQ(loop.ticks(), 0);
    loop.advance(130);
    EXPECT_EQ(loop.ticks(), 30);  // the bus counter wraps at its modulus
    uint32_t now = 0;
    loop.withDevices([&](zusim::VirtualGripper& d) { now = d.now(); });
    EXPECT_EQ(now, 130u);
}

TEST(SimLoopback, PeriodicStatusFramesReachAListener) {
    zusim::VirtualGripper dev;
    zusim::Loopback::Options options;
    options.tickPeriod = std::chrono::microseconds(0);
    zusim::Loopback loop(dev, options);
    ASSERT_TRUE(loop.start());
    static std::atomic<int> frames{0};
    frames = 0;
    ServoFrame last = zutest::frame(0x105, {0xCF});
    ASSERT_GE(ZuGripper_AddListen(loop.bus(), &last, [](ServoFrame, ListenSlot*) { ++frames; }), 0);
    ASSERT_EQ(ZuParam_SetUpateRate(loop.bus(), 5, 100, nullptr, kWait), ZU_RESULT_OK);
    loop.advance(100);  // ten frames, one every ten ticks
    EXPECT_TRUE(eventually([] { return frames.load() == 10; })) << frames.load();
}

TEST(SimLoopback, TickThreadRunsTheClockAndALostReplyTimesOut) {
    zusim::VirtualGripper dev;
    zusim::Loopback loop(dev);
    ASSERT_TRUE(loop.start());
    EXPECT_TRUE(eventually([&] { return loop.ticks() >= 5; }));
    zusim::FaultConfig drop;
    drop.rates.drop = 1;
    loop.withDevices([&](zusim::VirtualGripper& d) { d.setFaults(drop); });
    uint16_t value = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(loop.bus(), 5, &value, 20), ZU_RESULT_TIMEOUT);
    uint32_t now = 0;
    loop.withDevices([&](zusim::VirtualGripper& d) { now = d.now(); });
    EXPECT_GE(now, 25u);
}

TEST(SimLoopback, SyncLinkAdvanceFeedsWhatTheDeviceSendsMeanwhile) {
    zusim::VirtualGripper dev;
    zusim::SyncLink link(dev);
    static int frames = 0;
    frames = 0;
    ServoFrame last = zutest::frame(0x105, {0xCF});
    ASSERT_GE(ZuGripper_AddListen(link.bus(), &last, [](ServoFrame, ListenSlot*) { ++frames; }), 0);
    ASSERT_EQ(ZuParam_SetUpateRate(link.bus(), 5, 250, nullptr, 100), ZU_RESULT_OK);  // every 4 ticks
    const uint16_t before = link.ticks();
    link.advance(40);
    EXPECT_EQ(frames, 10);
    EXPECT_EQ(uint16_t(link.ticks() - before), 40);
}

}  // namespace
