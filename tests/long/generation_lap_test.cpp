// SPDX-License-Identifier: Apache-2.0
// Whole laps of the slot generations through the exports alone: a million commands after one aged
// out, sixteen million listener add/delete cycles after one aged to 0. Seconds to minutes, so they
// run only when asked (label "long": ZU_LONG_TESTS=1 ctest -L long); the white-box tests run the
// same cases near the wrap in every run.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using zutest::FakeDevice;
using zutest::frame;

namespace {

void skipUnlessAsked() {
    if (std::getenv("ZU_LONG_TESTS") == nullptr) GTEST_SKIP() << "a whole generation lap: run with ZU_LONG_TESTS=1";
}

// One hook slot: a caller hook aged out, then a lap of hooks each completed by the first frame
// compared with it, then one more that must age by one per foreign frame like any other (the lap
// runs one claim past the wrap, so whatever generation the aged one had comes round again).
TEST(GenerationLap, HookAgedOutALapAgoDoesNotAgeItsSuccessor) {
    skipUnlessAsked();
    FakeDevice dev(FakeDevice::Options{5, 1, 0, 1000});
    ServoFrame hook = frame(0x105, {0xAB});
    ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &hook, nullptr), 0);
    dev.feedForeign(255);
    ASSERT_EQ(dev.bus.hooks[0].inUse, 0) << "the hook did not age out";
    const ServoFrame reply = frame(0x105, {0xAB, 0x01});
    for (uint32_t k = 0; k < (1u << 20) + 2; ++k) {
        ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &hook, nullptr), 0);
        ASSERT_EQ(ZuCanServoLibRcvMsg(&dev.bus, &reply), ZU_RESULT_OK);
        ASSERT_EQ(dev.bus.hooks[0].inUse, 0) << "claim " << k;
    }
    ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &hook, nullptr), 0);
    dev.feedForeign(1);
    EXPECT_EQ(dev.bus.hooks[0].inUse, 1);
    EXPECT_EQ(dev.bus.hooks[0].ttl, 254);
}

// The same with commands on a quiet bus: every one answered at once, no foreign frame, for a lap;
// then a command whose reply comes after one foreign frame.
TEST(GenerationLap, CommandAfterALapOfCommandsSinceOneAgedOut) {
    skipUnlessAsked();
    FakeDevice dev(FakeDevice::Options{5, 1, 0, 1000});
    std::vector<ServoFrame> aging(255, frame(0x7FF, {0x01}));
    dev.replyFrames(aging, true);
    uint16_t value = 0;
    ASSERT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 100), ZU_RESULT_REFUSED);
    for (uint32_t k = 0; k < (1u << 20); ++k) {
        dev.reply({0xAB, 0x01, 0x34, 0x12});
        ASSERT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 100), ZU_RESULT_OK) << "command " << k;
        if ((k & 0xFFF) == 0) dev.sent.clear();
    }
    dev.replyFrames({frame(0x7FF, {0x01}), dev.fromDevice({0xAB, 0x01, 0x34, 0x12})});
    EXPECT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 100), ZU_RESULT_OK);
}

// A listener aged to 0 and deleted, then a lap of add/delete cycles with no frame between: the
// listener added last shows 255, and 254 after one foreign frame, in its snapshot and its slot.
TEST(GenerationLap, ListenerAgedALapAgoDoesNotShowInItsSuccessor) {
    skipUnlessAsked();
    FakeDevice dev(FakeDevice::Options{5, 1, 1, 1000});
    ServoFrame listen = frame(9, {0xCF});
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &listen, nullptr), 0);
    dev.feedForeign(300);
    ASSERT_EQ(dev.bus.listens[0].ttl, 0);
    ASSERT_EQ(ZuGripper_DeleteListen(&dev.bus, &listen), 0);
    for (uint32_t k = 0; k < (1u << 24) + 2; ++k) {
        ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &listen, nullptr), 0);
        ListenSlot snapshot{};
        ASSERT_EQ(ZuGripper_GetUpdateInfo(&dev.bus, 9, &snapshot), 0);
        ASSERT_EQ(snapshot.ttl, 255) << "cycle " << k;
        ASSERT_EQ(ZuGripper_DeleteListen(&dev.bus, &listen), 0);
    }
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &listen, nullptr), 0);
    dev.feedForeign(1);
    ListenSlot snapshot{};
    ASSERT_EQ(ZuGripper_GetUpdateInfo(&dev.bus, 9, &snapshot), 0);
    EXPECT_EQ(snapshot.ttl, 254);
    EXPECT_EQ(dev.bus.listens[0].ttl, 254);
}

}  // namespace
