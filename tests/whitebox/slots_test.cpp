// SPDX-License-Identifier: Apache-2.0
// The slot protocol from inside: generations near their wrap, a stream's frame count across its lap,
// and a delivery between the two steps of a claim. Built from the bus core's own sources, so that
// it can set a slot's generation (SetFreeGenerations) and reach the internal transaction.
#include "bus/command.hpp"
#include "bus/slots.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t HookLap = 1u << zu::HookGenerationBits;
constexpr uint32_t ListenLap = 1u << zu::ListenGenerationBits;
constexpr uint32_t ReplyId = 0x105;
constexpr uint8_t Code = 0xAB;

ServoFrame frameOf(uint32_t id, uint8_t code, uint8_t b1 = 0, uint8_t b2 = 0) {
    ServoFrame f{};
    f.id = id;
    f.len = 3;
    f.data[0] = code;
    f.data[1] = b1;
    f.data[2] = b2;
    return f;
}

// The bus the send function answers on, and how many foreign frames go before the reply.
ServoBus* answering = nullptr;
int foreignBeforeReply = 0;
bool replies = true;

void feed(ServoBus* bus, const ServoFrame& f) { ASSERT_EQ(ZuCanServoLibRcvMsg(bus, &f), ZU_RESULT_OK); }
void feedForeign(ServoBus* bus, int n) {
    for (int k = 0; k < n; ++k) feed(bus, frameOf(0x7FF, 0x01));
}

int8_t ZU_CALL answer(ServoFrame request) {
    feedForeign(answering, foreignBeforeReply);
    if (replies) feed(answering, frameOf(ReplyId, request.data[0], 0x01));
    return 0;
}

class Slots : public ::testing::Test {
protected:
    void SetUp() override {
        bus.hookCapacity = 1;
        bus.listenCapacity = 1;
        ASSERT_EQ(ZuGripper_BusInit(&bus, answer, &tick, 1000), ZU_RESULT_OK);
        answering = &bus;
        foreignBeforeReply = 0;
        replies = true;
    }
    void TearDown() override { ZuGripper_BusDeInit(&bus); }

    // One command on the bus's one hook slot: the reply after foreignBeforeReply foreign frames.
    ResultCode command() {
        zu::Request request(5, Code);
        zu::Exchange x(request);
        return x.transact(&bus, 100);
    }
    uint32_t hookGeneration() const { return zu::generationOf(zu::hookCores(&bus)[0].word.load()); }
    uint32_t listenGeneration() const { return zu::listenGeneration(zu::listenCores(&bus)[0].word.load()); }

    ServoBus bus{};
    uint16_t tick = 0;
};

// A wait that aged out leaves the receive path's count at 0 for its generation. A lap of the
// generation bits later, without a frame compared with the slot in between (every command of the
// lap timed out on a silent bus), the slot's next owner must start at 255 all the same.
TEST_F(Slots, AnAgedCountDoesNotPassForTheOwnerOneHookGenerationLapLater) {
    for (uint32_t start : {uint32_t{40}, HookLap - 2, HookLap - 1}) {  // the aged one at 41, at the last, at 0
        zu::SetFreeGenerations(&bus, start, 0);
        foreignBeforeReply = 255;
        ASSERT_EQ(command(), ZU_RESULT_REFUSED) << "the wait did not age out";
        const uint32_t aged = hookGeneration();
        // A lap later: the slot's generation is one below the aged one again.
        zu::SetFreeGenerations(&bus, (aged + HookLap - 1) % HookLap, 0);
        foreignBeforeReply = 1;
        EXPECT_EQ(command(), ZU_RESULT_OK) << "one foreign frame aged out the owner a lap after generation " << aged;
        EXPECT_NE(hookGeneration(), aged);

        // A caller hook on the same slot shows the count it really has.
        zu::SetFreeGenerations(&bus, (aged + HookLap - 1) % HookLap, 0);
        ServoFrame hook = frameOf(ReplyId, 0xC0);
        ASSERT_EQ(ZuGripper_AddHook(&bus, &hook, nullptr), 0);
        feedForeign(&bus, 1);
        EXPECT_EQ(bus.hooks[0].inUse, 1);
        EXPECT_EQ(bus.hooks[0].ttl, 254);
        ASSERT_EQ(ZuGripper_DeleteHook(&bus, &hook), 0);
    }
}

// The same for a listener: aged to 0, deleted, and a lap of add/delete cycles without a frame later
// a fresh listener in the slot shows 255 in its snapshot, and one foreign frame makes it 254 in the
// snapshot and the public table alike.
TEST_F(Slots, AnAgedListenCountDoesNotPassForTheListenerOneGenerationLapLater) {
    for (uint32_t start : {uint32_t{7}, ListenLap - 2, ListenLap - 1}) {
        zu::SetFreeGenerations(&bus, 0, start);
        ServoFrame listen = frameOf(9, 0xCF);
        ASSERT_EQ(ZuGripper_AddListen(&bus, &listen, nullptr), 0);
        feedForeign(&bus, 300);
        ASSERT_EQ(bus.listens[0].ttl, 0);
        const uint32_t aged = listenGeneration();
        ASSERT_EQ(ZuGripper_DeleteListen(&bus, &listen), 0);

        zu::SetFreeGenerations(&bus, 0, (aged + ListenLap - 1) % ListenLap);
        ASSERT_EQ(ZuGripper_AddListen(&bus, &listen, nullptr), 0);
        ListenSlot snapshot{};
        ASSERT_EQ(ZuGripper_GetUpdateInfo(&bus, 9, &snapshot), 0);
        EXPECT_EQ(snapshot.ttl, 255) << "a lap after generation " << aged;
        feedForeign(&bus, 1);
        ASSERT_EQ(ZuGripper_GetUpdateInfo(&bus, 9, &snapshot), 0);
        EXPECT_EQ(snapshot.ttl, 254);
        EXPECT_EQ(bus.listens[0].ttl, 254);
        ASSERT_EQ(ZuGripper_DeleteListen(&bus, &listen), 0);
    }
}

// A stream's 8-bit frame count laps at 256 while its ring holds 16. With 16 frames waiting at count
// 256 the ring is full: the next matching frame must not land over the oldest unread one, and goes
// on to the listen table instead.
int listened = 0;
ServoFrame lastListened{};
void ZU_CALL onListen(ServoFrame f, ListenSlot*) {
    ++listened;
    lastListened = f;
}

TEST_F(Slots, AFullStreamRingStaysFullWhenItsCountLaps) {
    ServoFrame listen = frameOf(ReplyId, 0xE1);
    ASSERT_EQ(ZuGripper_AddListen(&bus, &listen, onListen), 0);
    listened = 0;
    auto piece = [](uint32_t k) { return frameOf(ReplyId, 0xE1, static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8)); };
    auto number = [](const ServoFrame& f) { return uint32_t{f.data[1]} | uint32_t{f.data[2]} << 8; };

    // Piece 1 comes from inside the send call and opens the stream; pieces 2 to 240 are taken one
    // by one: 240 counted and taken.
    zu::Request request(5, 0xE1);
    zu::Exchange x(request);
    ASSERT_EQ(x.transactStream(&bus, 100), ZU_RESULT_OK);
    ASSERT_EQ(number(x.reply), 1u);
    for (uint32_t k = 2; k <= 240; ++k) {
        feed(&bus, piece(k));
        ASSERT_EQ(x.awaitNext(0), ZU_RESULT_OK);
        ASSERT_EQ(number(x.reply), k);
    }
    // 16 more fill the ring; the count reaches 256, which its 8 bits show as 0.
    for (uint32_t k = 241; k <= 256; ++k) feed(&bus, piece(k));
    EXPECT_EQ(listened, 0);
    feed(&bus, piece(257));
    EXPECT_EQ(listened, 1) << "the frame that found the ring full was not passed on";
    EXPECT_EQ(number(lastListened), 257u);
    for (uint32_t k = 241; k <= 256; ++k) {
        ASSERT_EQ(x.awaitNext(0), ZU_RESULT_OK);
        EXPECT_EQ(number(x.reply), k) << "a waiting frame was overwritten";
    }
    // Room again: the stream takes the next one.
    feed(&bus, piece(258));
    ASSERT_EQ(x.awaitNext(0), ZU_RESULT_OK);
    EXPECT_EQ(number(x.reply), 258u);
    EXPECT_EQ(listened, 1);
    x.stream.close();
    ASSERT_EQ(ZuGripper_DeleteListen(&bus, &listen), 0);
}

// The receive path takes a slot whose word is the one it saw last frame as armed and compares it
// without looking again. A word a lap of generations later that equals the one it last saw (a
// caller hook at generation G, then a stream at G + 1, then a caller hook at G again) must not pass
// for the old one: the hook ages as its own generation, and the frame goes to it, into its storage,
// and frees it.
TEST_F(Slots, AWordALapLaterIsNotTakenForTheOneLastSeen) {
    const uint32_t g = 100;
    zu::SetFreeGenerations(&bus, g - 1, 0);
    ServoFrame hook = frameOf(ReplyId, 0xC0);
    ASSERT_EQ(ZuGripper_AddHook(&bus, &hook, nullptr), 0);
    feedForeign(&bus, 1);  // seen armed at generation g
    ASSERT_EQ(hookGeneration(), g);
    ASSERT_EQ(ZuGripper_DeleteHook(&bus, &hook), 0);
    {
        zu::Request request(5, 0xE1);  // a stream at g + 1, looked at by the receive path
        zu::Exchange x(request);
        ASSERT_EQ(x.transactStream(&bus, 100), ZU_RESULT_OK);
        feedForeign(&bus, 1);
        x.stream.close();
    }
    zu::SetFreeGenerations(&bus, g - 1, 0);  // a lap later: g again
    ServoFrame again = frameOf(ReplyId, 0xC0);
    ASSERT_EQ(ZuGripper_AddHook(&bus, &again, nullptr), 0);
    ASSERT_EQ(hookGeneration(), g);
    feedForeign(&bus, 2);
    EXPECT_EQ(bus.hooks[0].ttl, 253) << "the hook is not counted as its own generation";
    const ServoFrame reply = frameOf(ReplyId, 0xC0, 0x01, 0x42);
    feed(&bus, reply);
    EXPECT_EQ(again.data[2], 0x42) << "the frame did not land in the caller hook's storage";
    EXPECT_EQ(bus.hooks[0].inUse, 0);
    EXPECT_EQ(ZuGripper_DeleteHook(&bus, &again), -1);
}

// A one-shot reply delivered between the two steps of a claim (the owner preempted after arming,
// before its mirror shows it): the mirror must end cleared, as the delivery left it, and stay so
// once the owner has freed the slot.
TEST_F(Slots, AReplyBetweenArmingAndShowingLeavesTheMirrorCleared) {
    ServoFrame reply = frameOf(ReplyId, Code);
    zu::Ticket ticket;
    ASSERT_TRUE(zu::ArmWait(&bus, &reply, false, ticket));
    feed(&bus, frameOf(ReplyId, Code, 0x01));
    zu::ShowArmed(&bus, ticket);
    EXPECT_EQ(bus.hooks[0].inUse, 0) << "the owner's late store left a delivered slot showing armed";
    ServoFrame out{};
    EXPECT_EQ(zu::TakeFrame(&bus, ticket, &out), zu::Take::Frame);
    zu::ReleaseTicket(&bus, ticket);
    EXPECT_EQ(bus.hooks[0].inUse, 0);

    // Without a delivery in between, the mirror shows the slot armed; an aged one stays shown.
    ASSERT_TRUE(zu::ArmWait(&bus, &reply, false, ticket));
    feedForeign(&bus, 255);
    zu::ShowArmed(&bus, ticket);
    EXPECT_EQ(bus.hooks[0].inUse, 1);
    EXPECT_EQ(bus.hooks[0].ttl, 0);
    EXPECT_EQ(zu::TakeFrame(&bus, ticket, &out), zu::Take::Aged);
    zu::ReleaseTicket(&bus, ticket);
    EXPECT_EQ(bus.hooks[0].inUse, 0);
}

}  // namespace
