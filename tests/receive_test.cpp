// SPDX-License-Identifier: Apache-2.0
// The receive entry, hook matching and ageing, and the caller's own hooks.
#include "fake_device.hpp"

#include <gtest/gtest.h>

using zutest::FakeDevice;
using zutest::frame;

namespace {

// What recordHook saw last. A hook is a plain function pointer with no owner argument, so the
// result has to live at file scope. inUseDuringCallback starts at 0xEE, neither 0 nor 1, so a
// check for 0 passes only if the callback really ran and stored it.
struct Seen {
    int calls = 0;
    ServoFrame frame{};
    uint8_t inUseDuringCallback = 0xEE;
};
Seen seen;

// Reads slot->inUse while the callback runs, which a test could not tell from the slot afterwards.
void ZU_CALL recordHook(ServoFrame f, HookSlot* slot) {
    ++seen.calls;
    seen.frame = f;
    seen.inUseDuringCallback = slot->inUse;
}

int listenerCalls = 0;
void ZU_CALL countListener(ServoFrame, ListenSlot*) { ++listenerCalls; }

class Receive : public ::testing::Test {
protected:
    // The counters outlive a test, so each one starts them from zero; the device and its bus are
    // new per test anyway.
    void SetUp() override {
        seen = Seen{};
        listenerCalls = 0;
    }
    FakeDevice dev;
};

TEST_F(Receive, NullBusAndOversizeFrames) {
    const ServoFrame f = frame(0x105, {0xAB});
    EXPECT_EQ(ZuCanServoLibRcvMsg(nullptr, &f), ZU_RESULT_BUSY);
    EXPECT_EQ(ZuGripper_LibRcvMsg(nullptr, &f), ZU_RESULT_BUSY);
    EXPECT_EQ(ZuCanServoLibRcvMsg(&dev.bus, nullptr), ZU_RESULT_NULL_ARGUMENT);

    // A len above 64 is dropped before any table sees it.
    ServoFrame hook = frame(0x105, {0xAB});
    ServoFrame listen = frame(0x105, {0xAB});
    ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &hook, nullptr), 0);
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &listen, countListener), 0);
    // Identifier and code fit both the hook and the listener, so only the length, one above 64,
    // can keep this frame out. Both ttl values staying at 255 show that it did not even age them.
    ServoFrame big = frame(0x105, {0xAB, 0x01}, 65);
    EXPECT_EQ(ZuGripper_LibRcvMsg(&dev.bus, &big), ZU_RESULT_MALFORMED);
    EXPECT_EQ(dev.bus.hooks[0].inUse, 1);
    EXPECT_EQ(dev.bus.hooks[0].ttl, 255);
    EXPECT_EQ(listenerCalls, 0);
    EXPECT_EQ(dev.bus.listens[0].ttl, 255);
}

// The frame given to ZuGripper_AddHook is both the pattern and the place the reply is written to,
// so it must stay alive while the slot is in use.
TEST_F(Receive, MatchCopiesWholeFrameFreesSlotAndCallsBack) {
    ServoFrame hook = frame(0x105, {0xAB});
    ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &hook, recordHook), 0);
    const ServoFrame reply = frame(0x105, {0xAB, 0x01, 0x34, 0x12, 0x99}, 4);
    EXPECT_EQ(dev.feed(reply), ZU_RESULT_OK);
    EXPECT_EQ(hook, reply);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.frame, reply);
    // The slot is given up before the callback runs, not after it.
    EXPECT_EQ(seen.inUseDuringCallback, 0);
    EXPECT_EQ(dev.bus.hooks[0].inUse, 0);
    // One-shot: the next frame finds no hook.
    EXPECT_EQ(ZuGripper_DeleteHook(&dev.bus, &hook), -1);
}

// Slots are tried from 0 upwards and the search ends at the first match. Slot 0 is compared and
// drops from 255 to 254, slot 1 takes the frame, slot 2 is not reached.
TEST_F(Receive, LowestMatchingSlotTakesTheFrameAndLaterSlotsKeepTheirTtl) {
    ServoFrame a = frame(0x105, {0xAB});
    ServoFrame b = frame(0x105, {0xAB});
    ServoFrame other = frame(0x106, {0xAB});
    ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &other, nullptr), 0);
    ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &a, nullptr), 1);
    ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &b, nullptr), 2);
    dev.feed(frame(0x105, {0xAB, 0x01}));
    EXPECT_EQ(dev.bus.hooks[0].ttl, 254);  // compared before the match: aged
    EXPECT_EQ(dev.bus.hooks[1].inUse, 0);  // took it
    EXPECT_EQ(dev.bus.hooks[2].inUse, 1);
    EXPECT_EQ(dev.bus.hooks[2].ttl, 255);  // never compared
}

TEST_F(Receive, CodeMismatchAgesAndWildcardTakesAnyIdentifier) {
    ServoFrame hook = frame(0x105, {0xAB});
    ServoFrame wildcard = frame(ZU_ANY_ID, {0xE9});
    ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &hook, nullptr), 0);
    ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &wildcard, nullptr), 1);
    dev.feed(frame(0x105, {0xAC, 0x01}));  // same id, other code
    EXPECT_EQ(dev.bus.hooks[0].inUse, 1);
    EXPECT_EQ(dev.bus.hooks[0].ttl, 254);
    dev.feed(frame(0x1234567, {0xE9, 0x01}));  // any identifier, 32-bit
    EXPECT_EQ(dev.bus.hooks[1].inUse, 0);
    // The match overwrites the wildcard with the sender's identifier, so the same frame is no
    // longer a wildcard if it is added again.
    EXPECT_EQ(wildcard.id, 0x1234567u);
}

TEST_F(Receive, IdentifiersCompareAsFull32Bits) {
    ServoFrame hook = frame(0x105, {0xAB});
    ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &hook, nullptr), 0);
    // The low 16 bits are 0x0105, so a comparison cut to 16 bits would take this frame.
    dev.feed(frame(0x10105, {0xAB, 0x01}));
    EXPECT_EQ(dev.bus.hooks[0].inUse, 1);
}

TEST_F(Receive, CallerHookAgesOutAfter255ForeignFrames) {
    ServoFrame hook = frame(0x105, {0xAB});
    ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &hook, recordHook), 0);
    // A new hook has a ttl of 255 and loses one per frame that does not match: 254 frames leave 1,
    // and the next one frees the slot. The callback is not told.
    dev.feedForeign(254);
    EXPECT_EQ(dev.bus.hooks[0].inUse, 1);
    EXPECT_EQ(dev.bus.hooks[0].ttl, 1);
    dev.feedForeign(1);
    EXPECT_EQ(dev.bus.hooks[0].inUse, 0);
    EXPECT_EQ(dev.bus.hooks[0].ttl, 0);
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(Receive, FramesTakenByAHookNeverReachListeners) {
    ServoFrame hook = frame(0x105, {0xCF});
    ServoFrame listen = frame(0x105, {0xCF});
    ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &hook, nullptr), 0);
    ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &listen, countListener), 0);
    dev.feed(frame(0x105, {0xCF, 0x11}));
    EXPECT_EQ(listenerCalls, 0);
    dev.feed(frame(0x105, {0xCF, 0x22}));  // no hook any more
    EXPECT_EQ(listenerCalls, 1);
    // A listener's frame is refilled by the frame it hears, and only the second one got that far.
    EXPECT_EQ(listen.data[1], 0x22);
}

TEST_F(Receive, AddHookAndDeleteHook) {
    FakeDevice small(FakeDevice::Options{.hooks = 2});
    ServoFrame a = frame(0x105, {0xAB});
    ServoFrame b = frame(0x105, {0xAC});
    ServoFrame c = frame(0x105, {0xAD});
    EXPECT_EQ(ZuGripper_AddHook(nullptr, &a, nullptr), -1);
    EXPECT_EQ(ZuGripper_AddHook(&small.bus, nullptr, nullptr), -1);
    EXPECT_EQ(ZuGripper_AddHook(&small.bus, &a, nullptr), 0);
    EXPECT_EQ(ZuGripper_AddHook(&small.bus, &b, nullptr), 1);
    // The same -1 stands for a null argument and for a full table.
    EXPECT_EQ(ZuGripper_AddHook(&small.bus, &c, nullptr), -1);  // full
    EXPECT_EQ(ZuGripper_DeleteHook(&small.bus, &a), 0);
    EXPECT_EQ(ZuGripper_DeleteHook(&small.bus, &a), -1);
    EXPECT_EQ(small.bus.hooks[0].callback, nullptr);
    // The lowest free slot is reused, although slot 1 is still taken.
    EXPECT_EQ(ZuGripper_AddHook(&small.bus, &c, recordHook), 0);  // slot 0 is free again
    EXPECT_EQ(ZuGripper_DeleteHook(nullptr, &c), -1);
}

}  // namespace
