// SPDX-License-Identifier: Apache-2.0
// Allocation failures in ZuGripper_BusInit, injected by interposing the allocator the library's
// tables come from, and many set-up/tear-down cycles (run under valgrind in CI: no leak).
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<int> allocationsBeforeFailure{-1};  // -1: never fail
std::atomic<int> tableAllocations{0};
}  // namespace

// A DLL binds its C runtime imports itself, so a Windows program cannot interpose them.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(_WIN32)
// An executable's definition interposes the C library's for the shared library too.
extern "C" void* aligned_alloc(size_t alignment, size_t size) {
    ++tableAllocations;
    int left = allocationsBeforeFailure.load();
    if (left == 0) return nullptr;
    if (left > 0) allocationsBeforeFailure.store(left - 1);
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}
#define ZU_CAN_INJECT 1
#endif

namespace {

int8_t ZU_CALL acceptAll(ServoFrame) { return 0; }

// A memory checker may redirect the library's allocations to its own allocator, past ours.
bool allocationsReachTheInjector() {
    tableAllocations = 0;
    ServoBus bus{};
    uint16_t tick = 0;
    ZuGripper_BusInit(&bus, acceptAll, &tick, 1000);
    ZuGripper_BusDeInit(&bus);
    return tableAllocations > 0;
}

class AllocationFailure : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        GTEST_SKIP() << "the DLL imports its allocator from the C runtime itself: failures cannot be injected";
#elif !defined(ZU_CAN_INJECT)
        GTEST_SKIP() << "the sanitizer owns the allocator: failures cannot be injected in this build";
#endif
        if (!allocationsReachTheInjector()) {
            GTEST_SKIP() << "the allocator is redirected (memory checker): failures cannot be injected";
        }
        tableAllocations = 0;
    }
    void TearDown() override { allocationsBeforeFailure = -1; }
    uint16_t tick = 0;
};

TEST_F(AllocationFailure, HookTableFailureLeavesTheHandleUnset) {
    ServoBus bus{};
    bus.listenCapacity = 2;
    allocationsBeforeFailure = 0;
    EXPECT_EQ(ZuGripper_BusInit(&bus, acceptAll, &tick, 1000), ZU_RESULT_BUSY);
    EXPECT_EQ(bus.hooks, nullptr);
    EXPECT_EQ(bus.listens, nullptr);
    EXPECT_EQ(bus.hookCapacity, 1);  // raised from 0 before the allocation
    EXPECT_EQ(bus.sendFrame, nullptr);
    EXPECT_EQ(bus.tickCounter, nullptr);
    EXPECT_EQ(tableAllocations, 1);
}

TEST_F(AllocationFailure, ListenTableFailureReleasesTheHookTable) {
    ServoBus bus{};
    bus.hookCapacity = 3;
    bus.listenCapacity = 2;
    allocationsBeforeFailure = 1;
    EXPECT_EQ(ZuGripper_BusInit(&bus, acceptAll, &tick, 1000), ZU_RESULT_BUSY);
    EXPECT_EQ(bus.hooks, nullptr);
    EXPECT_EQ(bus.listens, nullptr);
    EXPECT_EQ(bus.sendFrame, nullptr);
    EXPECT_EQ(tableAllocations, 2);
    // The handle is usable afterwards.
    allocationsBeforeFailure = -1;
    ASSERT_EQ(ZuGripper_BusInit(&bus, acceptAll, &tick, 1000), ZU_RESULT_OK);
    ZuGripper_BusDeInit(&bus);
}

// A handle set up again with a larger capacity needs a new table; when it cannot have one, the set-up
// fails and leaves no table smaller than its capacity behind: the handle is refused by every call.
TEST_F(AllocationFailure, FailedReplacementOfATableTooSmallLeavesNoTable) {
    for (bool hooksGrow : {true, false}) {
        ServoBus bus{};
        bus.hookCapacity = 2;
        bus.listenCapacity = 2;
        ASSERT_EQ(ZuGripper_BusInit(&bus, acceptAll, &tick, 1000), ZU_RESULT_OK);
        (hooksGrow ? bus.hookCapacity : bus.listenCapacity) = 64;
        allocationsBeforeFailure = 0;
        EXPECT_EQ(ZuGripper_BusInit(&bus, acceptAll, &tick, 1000), ZU_RESULT_BUSY);
        allocationsBeforeFailure = -1;
        EXPECT_EQ(bus.hooks, nullptr);
        EXPECT_EQ(bus.listens == nullptr, !hooksGrow) << "hooks grow: " << hooksGrow;
        ServoFrame hook = zutest::frame(0x105, {0xAB});
        EXPECT_EQ(ZuGripper_AddHook(&bus, &hook, nullptr), -1);
        EXPECT_EQ(ZuCanServoLibRcvMsg(&bus, &hook), ZU_RESULT_BUSY);
        if (!hooksGrow) {
            EXPECT_EQ(ZuGripper_AddListen(&bus, &hook, nullptr), -1);
        }
        // Set up again with memory to spare: usable at the new capacity.
        ASSERT_EQ(ZuGripper_BusInit(&bus, acceptAll, &tick, 1000), ZU_RESULT_OK);
        EXPECT_EQ(ZuGripper_AddHook(&bus, &hook, nullptr), 0);
        ZuGripper_BusDeInit(&bus);
    }
}

TEST_F(AllocationFailure, CommandsAndReceivesNeverAllocate) {
    zutest::FakeDevice dev;
    tableAllocations = 0;
    dev.reply({0xAB, 0x01, 0x02, 0x00});
    uint16_t value = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 10), ZU_RESULT_OK);
    dev.feedForeign(10);
    EXPECT_EQ(tableAllocations, 0);
}

}  // namespace

TEST(BusCycles, ManyInitDeInitCyclesWithReuse) {
    for (int i = 0; i < 2000; ++i) {
        ServoBus bus{};
        uint16_t tick = 0;
        bus.hookCapacity = static_cast<uint16_t>(i % 17);
        bus.listenCapacity = static_cast<uint16_t>(i % 5);
        ASSERT_EQ(ZuGripper_BusInit(&bus, acceptAll, &tick, 1000), ZU_RESULT_OK);
        ASSERT_EQ(ZuGripper_BusInit(&bus, acceptAll, &tick, 500), ZU_RESULT_OK);  // reuses both tables
        ZuGripper_BusDeInit(&bus);
    }
}
