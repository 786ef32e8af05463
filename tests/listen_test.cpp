// SPDX-License-Identifier: Apache-2.0
// Listeners, their ttl and snapshots, and the motion-status decoding they apply.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <cstring>

using zutest::FakeDevice;
using zutest::frame;

namespace {

int calls = 0;
uint8_t ttlDuringCallback = 0;
void ZU_CALL onFrame(ServoFrame, ListenSlot* slot) {
    ++calls;
    ttlDuringCallback = slot->ttl;
}

class Listen : public ::testing::Test {
protected:
    void SetUp() override { calls = 0; }
    ListenSlot snapshot(uint8_t id) {
        ListenSlot out{};
        EXPECT_EQ(ZuGripper_GetUpdateInfo(&dev.bus, id, &out), 0);
        return out;
    }
    FakeDevice dev;
};

uint16_t firstWord(const MotionStatus& s) {
    uint16_t w;
    std::memcpy(&w, &s, sizeof w);
    return w;
}

TEST_F(Listen, OwnFrameUpdatesStorageStatusTtlAndCallsBack) {
    ServoFrame listen = frame(7, {0xCF});
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &listen, onFrame), 0);
    dev.feedForeign(3);
    EXPECT_EQ(dev.bus.listens[0].ttl, 252);
    const ServoFrame status = frame(7, {0xCF, 0x5A, 0x34, 0x12, 0x02, 0x00, 0xFF, 0xFF});
    dev.feed(status);
    EXPECT_EQ(listen, status);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ttlDuringCallback, 255);
    const ListenSlot s = snapshot(7);
    EXPECT_EQ(s.ttl, 255);
    EXPECT_EQ(s.frame, &listen);
    EXPECT_EQ(s.callback, &onFrame);
    EXPECT_EQ(firstWord(s.status), 0xA5CF);  // the nibbles cross over
    EXPECT_EQ(s.status.statusHigh, 5);
    EXPECT_EQ(s.status.statusLow, 10);
    EXPECT_EQ(s.status.value1, 0x1234);
    EXPECT_EQ(s.status.value2, 2);
    EXPECT_EQ(s.status.value3, -1);
}

// The decoder's length thresholds, each on its own, over a record holding old values.
struct DecodeCase {
    const char* name;
    uint8_t len;
    bool v1, v2, v3, extra;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class StatusThresholds : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(StatusThresholds, FieldsBelowTheLengthAreSetTheRestCleared) {
    const DecodeCase& c = GetParam();
    FakeDevice dev;
    ServoFrame listen = frame(7, {0xCF});
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &listen, nullptr), 0);
    ServoFrame full = frame(7, {0xCF, 0x21, 1, 0, 2, 0, 3, 0});
    full.len = 64;
    for (int i = 8; i < 64; ++i) full.data[i] = static_cast<uint8_t>(i);
    dev.feed(full);  // old values everywhere
    ServoFrame f = full;
    f.len = c.len;
    for (int i = 0; i < 8; ++i) f.data[2 + i] = static_cast<uint8_t>(0x40 + i);
    dev.feed(f);
    ListenSlot s{};
    ASSERT_EQ(ZuGripper_GetUpdateInfo(&dev.bus, 7, &s), 0);
    EXPECT_EQ(s.status.code, 0xCF);
    EXPECT_EQ(s.status.value1, c.v1 ? 0x4140 : 0) << c.name;
    EXPECT_EQ(s.status.value2, c.v2 ? 0x4342 : 0) << c.name;
    EXPECT_EQ(s.status.value3, c.v3 ? 0x4544 : 0) << c.name;
    uint8_t expectedExtra[16] = {};
    if (c.extra) {
        for (int i = 0; i < 16; ++i) expectedExtra[i] = f.data[8 + i];
    }
    EXPECT_EQ(std::memcmp(s.status.extra, expectedExtra, 16), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Lengths, StatusThresholds,
                         ::testing::Values(DecodeCase{"len2", 2, false, false, false, false},
                                           DecodeCase{"len4", 4, true, false, false, false},
                                           DecodeCase{"len5", 5, true, false, false, false},
                                           DecodeCase{"len6", 6, true, true, false, false},
                                           DecodeCase{"len8", 8, true, true, true, false},
                                           DecodeCase{"len23", 23, true, true, true, false},
                                           DecodeCase{"len24", 24, true, true, true, true},
                                           DecodeCase{"len64", 64, true, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Listen, ShortFrameAndMotorInfoKeepTheStatusButStillFeedTheListener) {
    ServoFrame listen = frame(7, {0xCF});
    ServoFrame info = frame(7, {0xA0});
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &listen, onFrame), 0);
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &info, onFrame), 1);
    dev.feed(frame(7, {0xCF, 0x12, 0x05, 0x00}));
    dev.feed(frame(7, {0xCF}, 1));  // too short to decode
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(listen.len, 1);
    EXPECT_EQ(dev.bus.listens[0].status.value1, 5);
    dev.feed(frame(7, {0xA0, 0x77, 0x09, 0x00}));  // 0xA0 frames are stored, never decoded
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(info.data[1], 0x77);
    EXPECT_EQ(dev.bus.listens[1].ttl, 255);
    EXPECT_EQ(dev.bus.listens[1].status.code, 0);
}

TEST_F(Listen, OnlyTheLowerOfTwoEqualListenersIsFedAndTheOtherAgesToZero) {
    ServoFrame a = frame(7, {0xCF});
    ServoFrame b = frame(7, {0xCF});
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &a, nullptr), 0);
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &b, nullptr), 1);
    for (int i = 0; i < 300; ++i) dev.feed(frame(7, {0xCF, 0x01}));
    EXPECT_EQ(dev.bus.listens[0].ttl, 255);
    EXPECT_EQ(dev.bus.listens[1].ttl, 0);
    EXPECT_EQ(dev.bus.listens[1].inUse, 1);  // stale, still active
    EXPECT_EQ(b.len, 1);                     // never written
}

TEST_F(Listen, TtlStopsAtZeroAndJumpsBackOnTheNextOwnFrame) {
    ServoFrame a = frame(7, {0xCF});
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &a, nullptr), 0);
    dev.feedForeign(300);
    EXPECT_EQ(dev.bus.listens[0].ttl, 0);
    dev.feed(frame(7, {0xCF, 0x01}));
    EXPECT_EQ(dev.bus.listens[0].ttl, 255);
}

TEST_F(Listen, ListenersKnowNoWildcard) {
    ServoFrame a = frame(ZU_ANY_ID, {0xCF});
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &a, onFrame), 0);
    dev.feed(frame(7, {0xCF, 0x01}));
    EXPECT_EQ(calls, 0);
    dev.feed(frame(ZU_ANY_ID, {0xCF, 0x01}));
    EXPECT_EQ(calls, 1);
}

TEST_F(Listen, GetUpdateInfoFindsTheFirstActiveSlotByIdentifierOnly) {
    ServoFrame a = frame(7, {0xCF});
    ServoFrame b = frame(7, {0xD1});
    ServoFrame reply = frame(0x107, {0xCF});
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &reply, nullptr), 0);
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &a, nullptr), 1);
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &b, nullptr), 2);
    EXPECT_EQ(snapshot(7).frame, &a);
    ListenSlot untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    ListenSlot out = untouched;
    EXPECT_EQ(ZuGripper_GetUpdateInfo(&dev.bus, 8, &out), 1);
    EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
    EXPECT_EQ(ZuGripper_GetUpdateInfo(nullptr, 7, &out), 255);
    EXPECT_EQ(ZuGripper_GetUpdateInfo(&dev.bus, 7, nullptr), 255);
}

TEST_F(Listen, ReusedSlotShowsThePreviousListenersStatusUntilItsOwnFrame) {
    ServoFrame old = frame(9, {0xCF});
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &old, nullptr), 0);
    dev.feed(frame(9, {0xCF, 0x00, 0x2A, 0x00}));
    ASSERT_EQ(ZuGripper_DeleteListen(&dev.bus, &old), 0);
    EXPECT_EQ(ZuGripper_DeleteListen(&dev.bus, &old), -1);
    ServoFrame fresh = frame(7, {0xCF});
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &fresh, nullptr), 0);
    EXPECT_EQ(snapshot(7).status.value1, 42);
}

TEST_F(Listen, AddAndDeleteRefuseWhatCannotBeArmed) {
    ServoFrame a = frame(7, {0xCF});
    EXPECT_EQ(ZuGripper_AddListen(nullptr, &a, nullptr), -1);
    EXPECT_EQ(ZuGripper_AddListen(&dev.bus, nullptr, nullptr), -1);
    EXPECT_EQ(ZuGripper_DeleteListen(nullptr, &a), -1);
    FakeDevice none(FakeDevice::Options{.listens = 0});
    EXPECT_EQ(ZuGripper_AddListen(&none.bus, &a, nullptr), -1);
    ServoFrame frames[4];
    for (auto& f : frames) ASSERT_GE(ZuGripper_AddListen(&dev.bus, &f, nullptr), 0);
    EXPECT_EQ(ZuGripper_AddListen(&dev.bus, &a, nullptr), -1);
}

}  // namespace
