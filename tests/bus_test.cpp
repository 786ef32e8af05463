// SPDX-License-Identifier: Apache-2.0
// Bus set-up, tear-down and the version text.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks how a bus handle is set up, set up again and torn down, then the version text and the
// record sizes the C interface relies on. ZuGripper_BusInit reads the capacities already stored in
// the handle, so the tests set them first and then look at the tables it leaves there. The later
// set-up tests arm hooks and listeners to show which slots a table really has. This stub stands in
// as the send function where no device is needed and reports success for every frame.
int8_t ZU_CALL acceptAll(ServoFrame) { return 0; }

TEST(BusInit, RaisesHookCapacityZeroToOneAndClearsTables) {
    ServoBus bus{};
    uint16_t tick = 0;
    // hookCapacity stays 0 here, so the test sees it raised to 1; slot 0 is then the whole hook
    // table.
    bus.listenCapacity = 3;
    ASSERT_EQ(ZuGripper_BusInit(&bus, acceptAll, &tick, 1000), ZU_RESULT_OK);
    EXPECT_EQ(bus.hookCapacity, 1);
    ASSERT_NE(bus.hooks, nullptr);
    ASSERT_NE(bus.listens, nullptr);
    EXPECT_EQ(bus.hooks[0].inUse, 0);
    EXPECT_EQ(bus.hooks[0].ttl, 0);
    EXPECT_EQ(bus.tickCounter, &tick);
    EXPECT_EQ(bus.tickModulus, 1000);
    EXPECT_EQ(bus.sendFrame, &acceptAll);
    ZuGripper_BusDeInit(&bus);
}

TEST(BusInit, ListenCapacityZeroLeavesListensAlone) {
    ServoBus bus{};
    uint16_t tick = 0;
    ListenSlot* marker = reinterpret_cast<ListenSlot*>(0x1);  // never dereferenced: no listen table
    bus.listens = marker;
    ASSERT_EQ(ZuGripper_BusInit(&bus, acceptAll, &tick, 1000), ZU_RESULT_OK);
    EXPECT_EQ(bus.listens, marker);
    // Cleared before the tear-down, which must not be handed a pointer that came from no
    // allocation.
    bus.listens = nullptr;
    ZuGripper_BusDeInit(&bus);
}

TEST(BusInit, RefusesNullArgumentsAndModulusZeroWithoutChangingTheHandle) {
    uint16_t tick = 0;
    // Each case spoils one argument and keeps the others valid, so a refusal can only come from
    // that one.
    struct Case {
        const char* name;
        SendFrameFn send;
        uint16_t* counter;
        uint16_t modulus;
    } cases[] = {{"null send", nullptr, &tick, 1000},
                 {"null tick", acceptAll, nullptr, 1000},
                 {"modulus 0", acceptAll, &tick, 0},
                 {"modulus 1: the counter never moves", acceptAll, &tick, 1}};
    for (const Case& c : cases) {
        ServoBus bus{};
        // A field that is not zero, so that a refusal which wiped the handle would fail the
        // comparison too.
        bus.hookCapacity = 2;
        const ServoBus before = bus;
        EXPECT_EQ(ZuGripper_BusInit(&bus, c.send, c.counter, c.modulus), ZU_RESULT_BUSY) << c.name;
        EXPECT_EQ(std::memcmp(&bus, &before, sizeof bus), 0) << c.name;
    }
    EXPECT_EQ(ZuGripper_BusInit(nullptr, acceptAll, &tick, 1000), ZU_RESULT_BUSY);
}

TEST(BusInit, SecondInitKeepsTablesAndDropsEveryHookAndListener) {
    zutest::FakeDevice dev;
    ServoFrame hook = zutest::frame(0x105, {0xC0});
    ServoFrame listen = zutest::frame(0x105, {0xCF});
    // The slot keeps the address of the caller's frame, so hook and listen must stay in place for
    // as long as they are armed.
    ASSERT_GE(ZuGripper_AddHook(&dev.bus, &hook, nullptr), 0);
    ASSERT_GE(ZuGripper_AddListen(&dev.bus, &listen, nullptr), 0);
    HookSlot* hooks = dev.bus.hooks;
    ListenSlot* listens = dev.bus.listens;
    uint16_t otherTick = 0;
    // Same send function but another counter and modulus: the tables must survive while the clock
    // settings are replaced.
    ASSERT_EQ(ZuGripper_BusInit(&dev.bus, dev.bus.sendFrame, &otherTick, 500), ZU_RESULT_OK);
    EXPECT_EQ(dev.bus.hooks, hooks);
    EXPECT_EQ(dev.bus.listens, listens);
    for (uint16_t i = 0; i < dev.bus.hookCapacity; ++i) EXPECT_EQ(dev.bus.hooks[i].inUse, 0);
    for (uint16_t i = 0; i < dev.bus.listenCapacity; ++i) EXPECT_EQ(dev.bus.listens[i].inUse, 0);
    EXPECT_EQ(dev.bus.tickCounter, &otherTick);
    EXPECT_EQ(dev.bus.tickModulus, 500);
    // Nothing is armed any more: a matching frame reaches no one.
    EXPECT_EQ(ZuGripper_DeleteHook(&dev.bus, &hook), -1);
    EXPECT_EQ(ZuGripper_DeleteListen(&dev.bus, &listen), -1);
}

// A handle set up again with larger capacities gets tables that hold them (under AddressSanitizer a
// table reused at its old size is a heap overflow at the clearing step already); one set up again
// with smaller ones keeps its tables, and so does one raised back to what they were allocated for.
TEST(BusInit, SecondInitWithLargerCapacitiesGetsTablesThatHoldThem) {
    ServoBus bus{};
    uint16_t tick = 0;
    bus.hookCapacity = 2;
    bus.listenCapacity = 2;
    ASSERT_EQ(ZuGripper_BusInit(&bus, acceptAll, &tick, 1000), ZU_RESULT_OK);
    bus.hookCapacity = 64;
    bus.listenCapacity = 200;
    ASSERT_EQ(ZuGripper_BusInit(&bus, acceptAll, &tick, 1000), ZU_RESULT_OK);
    // Sized once up front: the bus holds the address of each element, and a vector that grew later
    // would move them.
    std::vector<ServoFrame> hooks(64), listens(200);
    for (int i = 0; i < 64; ++i) {
        hooks[i] = zutest::frame(0x101 + static_cast<uint32_t>(i), {0xAB});
        // Slots are handed out from the lowest free index, so a returned index equal to i shows
        // that the set-up left every slot free.
        ASSERT_EQ(ZuGripper_AddHook(&bus, &hooks[i], nullptr), i);
    }
    for (int j = 0; j < 200; ++j) {
        listens[j] = zutest::frame(0x101 + static_cast<uint32_t>(j), {0xCF});
        ASSERT_EQ(ZuGripper_AddListen(&bus, &listens[j], nullptr), j);
    }
    // Identifier 0x1C8, which only listener 199 waits for; the hooks end at 0x140 (0x101 + 63).
    const ServoFrame last = zutest::frame(0x101 + 199, {0xCF, 0x11, 0x22});
    ASSERT_EQ(ZuCanServoLibRcvMsg(&bus, &last), ZU_RESULT_OK);
    // A match copies the received frame over the caller's own storage, replacing the one-byte
    // pattern it was armed with.
    EXPECT_EQ(listens[199], last);
    // A slot starts at 255 and loses one for each frame compared without a match, so 254 shows
    // that all 64 were scanned once.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bus.hooks[i].ttl, 254) << i;
    // Stops before slot 199, the one that matched.
    for (int j = 0; j < 199; ++j) EXPECT_EQ(bus.listens[j].ttl, 254) << j;

    HookSlot* hookTable = bus.hooks;
    ListenSlot* listenTable = bus.listens;
    // Going down to 8 and back to 64 shows that reuse is decided by the allocated size, not by the
    // capacity of the set-up before.
    for (uint16_t capacity : {uint16_t{8}, uint16_t{64}}) {
        bus.hookCapacity = capacity;
        bus.listenCapacity = capacity;
        ASSERT_EQ(ZuGripper_BusInit(&bus, acceptAll, &tick, 1000), ZU_RESULT_OK);
        EXPECT_EQ(bus.hooks, hookTable);
        EXPECT_EQ(bus.listens, listenTable);
        for (uint16_t i = 0; i < capacity; ++i) EXPECT_EQ(bus.hooks[i].inUse, 0);
    }
    ZuGripper_BusDeInit(&bus);
}

TEST(BusDeInit, ZeroesEveryField) {
    ServoBus bus{};
    uint16_t tick = 0;
    bus.hookCapacity = 4;
    bus.listenCapacity = 4;
    ASSERT_EQ(ZuGripper_BusInit(&bus, acceptAll, &tick, 1000), ZU_RESULT_OK);
    ZuGripper_BusDeInit(&bus);
    // The capacities are zeroed as well, so a caller must set them again before the next set-up.
    const ServoBus zero{};
    EXPECT_EQ(std::memcmp(&bus, &zero, sizeof bus), 0);
    ZuGripper_BusDeInit(nullptr);  // ignored
}

// A handle emptied by BusDeInit, or zeroed and never set up, has no send function and no tables:
// every call refuses it, none sends or touches memory it does not have.
TEST(EmptiedHandle, EveryCallRefusesItWithoutSending) {
    ServoBus emptied{};
    uint16_t tick = 0;
    emptied.hookCapacity = 2;
    emptied.listenCapacity = 2;
    ASSERT_EQ(ZuGripper_BusInit(&emptied, acceptAll, &tick, 1000), ZU_RESULT_OK);
    ZuGripper_BusDeInit(&emptied);
    ServoBus neverSetUp{};
    for (ServoBus* bus : {&emptied, &neverSetUp}) {
        SCOPED_TRACE(bus == &emptied ? "emptied" : "never set up");
        // A mark that must still be there at the end: a refused command writes no result.
        uint16_t value = 7;
        // Timeout 0 only sends, 100 also waits for a reply; both paths must refuse the handle.
        for (uint16_t timeout : {uint16_t{0}, uint16_t{100}}) {
            EXPECT_EQ(ZuGripper_GetEncoderNow(bus, 5, &value, timeout), ZU_RESULT_NULL_ARGUMENT) << timeout;
        }
        uint8_t version[64] = {};
        EXPECT_EQ(ZuFunc_GetVersion(bus, 5, version, 100), ZU_RESULT_NULL_ARGUMENT);
        EXPECT_EQ(value, 7);
        ServoFrame f = zutest::frame(0x105, {0xAB});
        EXPECT_EQ(ZuCanServoLibRcvMsg(bus, &f), ZU_RESULT_BUSY);
        EXPECT_EQ(ZuGripper_AddHook(bus, &f, nullptr), -1);
        EXPECT_EQ(ZuGripper_DeleteHook(bus, &f), -1);
        EXPECT_EQ(ZuGripper_AddListen(bus, &f, nullptr), -1);
        EXPECT_EQ(ZuGripper_DeleteListen(bus, &f), -1);
        ListenSlot out{};
        // 1 is also the answer when no listener is armed for the device.
        EXPECT_EQ(ZuGripper_GetUpdateInfo(bus, 5, &out), 1);
    }
}

TEST(Version, WritesExactlyThirtyBytes) {
    char buffer[40];
    // The pattern shows where writing stops: 24 characters of text, zeros up to byte 29, and the
    // last ten bytes untouched.
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(GetZuCanServoLibVersion(buffer), ZU_RESULT_OK);
    EXPECT_EQ(std::memcmp(buffer, "ZuCanServoLib-2026.09.09", 24), 0);
    for (int i = 24; i < 30; ++i) EXPECT_EQ(buffer[i], 0) << i;
    for (int i = 30; i < 40; ++i) EXPECT_EQ(buffer[i], 0x5A) << i;
    // A null buffer is accepted and still reports success.
    EXPECT_EQ(GetZuCanServoLibVersion(nullptr), ZU_RESULT_OK);
}

// C linkage keeps these names unmangled, so that they can resolve to functions built as C.
extern "C" size_t zu_c_sizeof_motion_status(void);
extern "C" size_t zu_c_sizeof_listen_slot(void);
extern "C" size_t zu_c_sizeof_servo_bus(void);

TEST(Header, RecordsHaveTheSameLayoutInC) {
    EXPECT_EQ(zu_c_sizeof_motion_status(), sizeof(MotionStatus));
    EXPECT_EQ(zu_c_sizeof_listen_slot(), sizeof(ListenSlot));
    EXPECT_EQ(zu_c_sizeof_servo_bus(), sizeof(ServoBus));
}

// The records that hold pointers take the target's pointer width and alignment: 4 bytes on 32-bit
// ARM, 8 on the 64-bit targets (Windows x64 included). Their byte-only parts and every frame
// record are the same everywhere.
TEST(Header, PointerRecordsFollowTheTargetsPointerWidth) {
    struct Sizes {
        size_t pointer, hookSlot, servoBus, listenSlot;
    };
    // One row for each pointer width: pointer, HookSlot, ServoBus, ListenSlot.
    constexpr Sizes table[] = {{4, 12, 24, 84}, {8, 24, 40, 96}};
    const Sizes* row = nullptr;
    for (const auto& r : table)
        if (r.pointer == sizeof(void*)) row = &r;
    // Stops here on any other pointer width, before row is dereferenced.
    ASSERT_NE(row, nullptr) << "pointers of " << sizeof(void*) << " bytes";
    EXPECT_EQ(sizeof(HookSlot), row->hookSlot);
    EXPECT_EQ(sizeof(ServoBus), row->servoBus);
    EXPECT_EQ(sizeof(ListenSlot), row->listenSlot);
    // The frame pointer comes second, right after one pointer-sized field.
    EXPECT_EQ(offsetof(HookSlot, frame), sizeof(void*));
    EXPECT_EQ(offsetof(ServoBus, hooks), sizeof(void*) == 4 ? 12u : 16u);
    // This size and the next are plain numbers because they must not change with the pointer
    // width.
    EXPECT_EQ(sizeof(ServoFrame), 72u);
    EXPECT_EQ(sizeof(MotionStatus), 24u);
}

}  // namespace
