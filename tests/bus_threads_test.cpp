// SPDX-License-Identifier: Apache-2.0
// The bus core between threads: consistent listener snapshots while listeners come and go, what
// DeleteListen waits for, callbacks that call back into the library, and a command thread of
// higher real-time priority than the receive thread on the same core.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__linux__)
#  include <pthread.h>
#  include <sched.h>
#endif

using zutest::FakeDevice;
using zutest::frame;

namespace {

using namespace std::chrono_literals;

// A status frame from device 7 whose three values are all k: a snapshot mixing two updates shows
// values that differ.
ServoFrame statusFrame(uint16_t k) {
    return frame(7, {0xCF, 0x11, static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k),
                     static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8)});
}

void ZU_CALL callbackA(ServoFrame, ListenSlot*) {}
void ZU_CALL callbackB(ServoFrame, ListenSlot*) {}

TEST(ListenSnapshots, NeverTornWhileListenersComeAndGoAndFramesArrive) {
    FakeDevice dev(FakeDevice::Options{.listens = 2});
    ServoFrame a = frame(7, {0xCF});
    ServoFrame b = frame(7, {0xCF});
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        for (uint16_t k = 1; !stop; ++k) {
            dev.feed(statusFrame(k));
            dev.feedForeign(1);
        }
    });
    std::thread changer([&] {
        for (int n = 0; !stop; ++n) {
            ServoFrame* storage = n % 2 ? &b : &a;
            if (ZuGripper_AddListen(&dev.bus, storage, n % 2 ? callbackB : callbackA) < 0) continue;
            std::this_thread::yield();
            ZuGripper_DeleteListen(&dev.bus, storage);
        }
    });
    int found = 0;
    int torn = 0;
    const auto until = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < until || found < 100) {
        ListenSlot s;
        std::memset(&s, 0x5A, sizeof s);
        const uint8_t rc = ZuGripper_GetUpdateInfo(&dev.bus, 7, &s);
        if (rc == 1) continue;
        ASSERT_EQ(rc, 0);
        ++found;
        const bool consistent = s.inUse == 1 && ((s.frame == &a && s.callback == &callbackA) ||
                                                 (s.frame == &b && s.callback == &callbackB)) &&
                                s.status.value1 == s.status.value2 && s.status.value2 == s.status.value3;
        if (!consistent && torn == 0) {
            ADD_FAILURE() << "torn: inUse " << int{s.inUse} << " frame " << (s.frame == &a ? "a" : s.frame == &b ? "b" : "?")
                          << " callback " << (s.callback == &callbackA ? "A" : s.callback == &callbackB ? "B" : "?") << (void*)s.callback << " ttl " << int{s.ttl}
                          << " values " << s.status.value1 << ' ' << s.status.value2 << ' ' << s.status.value3;
        }
        torn += !consistent;
        if (std::chrono::steady_clock::now() > until + 10s) break;  // a machine too busy to find one
    }
    stop = true;
    receiver.join();
    changer.join();
    EXPECT_GT(found, 0);
    EXPECT_EQ(torn, 0) << "of " << found << " snapshots";
}

// ---- What DeleteListen waits for ------------------------------------------------------------

std::atomic<bool> callbackEntered{false};
std::atomic<bool> releaseCallback{false};
std::atomic<bool> callbackFinished{false};

void ZU_CALL slowCallback(ServoFrame, ListenSlot*) {
    callbackEntered = true;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!releaseCallback && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    callbackFinished = true;
}

TEST(DeleteListen, ReturnsOnlyOnceTheRunningCallbackHasReturned) {
    FakeDevice dev;
    ServoFrame listen = frame(7, {0xCF});
    ASSERT_GE(ZuGripper_AddListen(&dev.bus, &listen, slowCallback), 0);
    callbackEntered = releaseCallback = callbackFinished = false;
    std::thread receiver([&] { dev.feed(statusFrame(1)); });
    const auto entering = std::chrono::steady_clock::now() + 10s;
    while (!callbackEntered && std::chrono::steady_clock::now() < entering) std::this_thread::yield();
    if (!callbackEntered) {
        receiver.join();
        FAIL() << "the listener was not called back";
    }
    std::atomic<bool> deleteStarted{false};
    std::atomic<bool> deleteReturned{false};
    bool finishedAtReturn = false;
    std::thread deleter([&] {
        deleteStarted = true;
        EXPECT_EQ(ZuGripper_DeleteListen(&dev.bus, &listen), 0);
        finishedAtReturn = callbackFinished;
        deleteReturned = true;
    });
    while (!deleteStarted) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(deleteReturned) << "DeleteListen returned while the callback was running";
    releaseCallback = true;
    deleter.join();
    receiver.join();
    EXPECT_TRUE(finishedAtReturn);
    // Deleted: the next frame reaches no one.
    callbackEntered = false;
    dev.feed(statusFrame(2));
    EXPECT_FALSE(callbackEntered);
}

// A listener's callback on one bus feeds a second bus, whose listener's callback deletes the first
// listener: the first callback runs below it on the same thread, so DeleteListen returns at once
// and the listener is freed when its callback returns.
struct TwoBuses {
    FakeDevice first;
    FakeDevice second;
    ServoFrame outer = frame(7, {0xCF});
    ServoFrame inner = frame(8, {0xCF});
    int deleteResult = 99;
    int outerCalls = 0;
};
TwoBuses* twoBuses = nullptr;

void ZU_CALL feedSecondBus(ServoFrame, ListenSlot*) {
    ++twoBuses->outerCalls;
    twoBuses->second.feed(frame(8, {0xCF, 0x11}));
}
void ZU_CALL deleteOuterListener(ServoFrame, ListenSlot*) {
    twoBuses->deleteResult = ZuGripper_DeleteListen(&twoBuses->first.bus, &twoBuses->outer);
}

TEST(DeleteListen, FromACallbackNestedOnAnotherBusReturnsAtOnce) {
    TwoBuses buses;
    twoBuses = &buses;
    ASSERT_EQ(ZuGripper_AddListen(&buses.first.bus, &buses.outer, feedSecondBus), 0);
    ASSERT_EQ(ZuGripper_AddListen(&buses.second.bus, &buses.inner, deleteOuterListener), 0);
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        buses.first.feed(frame(7, {0xCF, 0x11}));
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    if (!done) {
        // The receive thread waits for its own callback and never returns: nothing can be cleaned up.
        ADD_FAILURE() << "DeleteListen from the nested callback still waiting after 10 s";
        std::fflush(stdout);
        std::_Exit(1);
    }
    receiver.join();
    EXPECT_EQ(buses.deleteResult, 0);
    EXPECT_EQ(buses.first.bus.listens[0].inUse, 0);
    // Freed: the next frame reaches no one on the first bus.
    buses.first.feed(frame(7, {0xCF, 0x11}));
    EXPECT_EQ(buses.outerCalls, 1);
    EXPECT_EQ(ZuGripper_DeleteListen(&buses.first.bus, &buses.outer), -1);
    twoBuses = nullptr;
}

// The receive path stores each compared slot's ttl without holding the slot. A hook or listener
// freed and armed again while a frame is being scanned must still end that frame with the ttl of
// its new owner (255, or 254 when the frame was compared with the new owner), never with a count
// meant for the owner before (about 214 here, after 40 foreign frames).
TEST(Mirrors, ATtlCountedForAFreedOwnerNeverLandsOnItsSuccessor) {
    constexpr int Slots = 32;
    constexpr int Rounds = 3000;
    FakeDevice dev(FakeDevice::Options{5, Slots, Slots, 1000});
    std::vector<ServoFrame> hooks(Slots), listens(Slots);
    for (int i = 0; i < Slots; ++i) {
        hooks[i] = frame(0x120 + static_cast<uint32_t>(i), {0xAB});
        listens[i] = frame(0x20 + static_cast<uint32_t>(i), {0xCF});
        ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &hooks[i], nullptr), i);
        ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &listens[i], nullptr), i);
    }
    std::atomic<int> go{-1}, done{-1};
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        for (int round = 0; round < Rounds && !stop; ++round) {
            while (go.load() < round && !stop) {
            }
            dev.feedForeign(1);
            done = round;
        }
    });
    int crossedHooks = 0, crossedListeners = 0, lowest = 255;
    for (int round = 0; round < Rounds; ++round) {
        dev.feedForeign(40);  // on this thread, between the receiver's frames
        go = round;
        for (int i = Slots - 1; i >= 0; --i) {
            ASSERT_EQ(ZuGripper_DeleteHook(&dev.bus, &hooks[i]), 0);
            ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &hooks[i], nullptr), i);
            ASSERT_EQ(ZuGripper_DeleteListen(&dev.bus, &listens[i]), 0);
            ASSERT_EQ(ZuGripper_AddListen(&dev.bus, &listens[i], nullptr), i);
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (done.load() < round && std::chrono::steady_clock::now() < deadline) {
        }
        if (done.load() < round) {
            stop = true;
            receiver.join();
            FAIL() << "the receive thread did not finish its frame of round " << round;
        }
        for (int i = 0; i < Slots; ++i) {
            const uint8_t h = dev.bus.hooks[i].ttl, l = dev.bus.listens[i].ttl;
            crossedHooks += h < 254;
            crossedListeners += l < 254;
            lowest = std::min<int>(lowest, std::min(h, l));
        }
    }
    receiver.join();
    EXPECT_EQ(crossedHooks, 0) << "lowest ttl seen " << lowest;
    EXPECT_EQ(crossedListeners, 0) << "lowest ttl seen " << lowest;
}

// Every callback records the listener storage it was called for; DeleteListen for storage k must
// end every callback for k.
constexpr int Generations = 3000;
ServoFrame generationStorage[Generations];
std::atomic<int> deletedUpTo{-1};
std::atomic<int> lateCallbacks{0};

std::atomic<int> callbacksRun{0};

void ZU_CALL checkNotDeleted(ServoFrame, ListenSlot* slot) {
    const int k = static_cast<int>(slot->frame - generationStorage);
    if (k <= deletedUpTo.load()) ++lateCallbacks;
    ++callbacksRun;
}

TEST(DeleteListen, NoCallbackStartsOrRunsAfterItReturns) {
    FakeDevice dev;
    deletedUpTo = -1;
    lateCallbacks = 0;
    callbacksRun = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> feeding{false};
    std::thread receiver([&] {
        const ServoFrame f = statusFrame(1);
        while (!stop) {
            dev.feed(f);
            feeding = true;
        }
    });
    while (!feeding) std::this_thread::yield();
    for (int k = 0; k < Generations; ++k) {
        generationStorage[k] = frame(7, {0xCF});
        ASSERT_GE(ZuGripper_AddListen(&dev.bus, &generationStorage[k], checkNotDeleted), 0);
        if (k % 16 == 0) {
            // Every 16th listener is deleted only once it has been called back (so callbacks do
            // run, on a single core too); the others at once, while frames keep coming.
            const int before = callbacksRun;
            const auto until = std::chrono::steady_clock::now() + 2s;
            while (callbacksRun == before && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        }
        ASSERT_EQ(ZuGripper_DeleteListen(&dev.bus, &generationStorage[k]), 0);
        deletedUpTo = k;
    }
    stop = true;
    receiver.join();
    EXPECT_GT(callbacksRun, 0);
    EXPECT_EQ(lateCallbacks, 0);
}

// ---- Callbacks that call back into the library ------------------------------------------------

struct Reentry {
    FakeDevice* dev = nullptr;
    ServoFrame hookStorage = frame(0x105, {0xC0});
    ServoFrame otherListen = frame(8, {0xCF});
    ServoFrame* self = nullptr;
    int calls = 0;
    int failures = 0;
};
Reentry reentry;

void expectInCallback(bool ok) { reentry.failures += !ok; }

// Everything a callback may call on its own bus, from inside the receive entry.
void reenter() {
    ServoBus* bus = &reentry.dev->bus;
    ++reentry.calls;
    const int32_t hook = ZuGripper_AddHook(bus, &reentry.hookStorage, nullptr);
    expectInCallback(hook >= 0);
    expectInCallback(ZuGripper_DeleteHook(bus, &reentry.hookStorage) == 0);
    expectInCallback(ZuGripper_AddListen(bus, &reentry.otherListen, nullptr) >= 0);
    ListenSlot s{};
    expectInCallback(ZuGripper_GetUpdateInfo(bus, 8, &s) == 0 && s.frame == &reentry.otherListen);
    expectInCallback(ZuGripper_DeleteListen(bus, &reentry.otherListen) == 0);
    uint16_t value = 0;
    expectInCallback(ZuGripper_GetEncoderNow(bus, 5, &value, 0) == ZU_RESULT_OK);  // send only
}

void ZU_CALL reenteringListener(ServoFrame, ListenSlot* slot) {
    reenter();
    ListenSlot own{};
    expectInCallback(ZuGripper_GetUpdateInfo(&reentry.dev->bus, 7, &own) == 0 && own.frame == slot->frame);
    // Its own deletion returns at once from inside its own callback.
    expectInCallback(ZuGripper_DeleteListen(&reentry.dev->bus, reentry.self) == 0);
}

void ZU_CALL reenteringHook(ServoFrame, HookSlot*) { reenter(); }

TEST(Callbacks, MayCallTheHookListenAndSendOnlyExports) {
    FakeDevice dev;
    reentry = Reentry{};
    reentry.dev = &dev;
    ServoFrame listen = frame(7, {0xCF});
    reentry.self = &listen;
    ASSERT_GE(ZuGripper_AddListen(&dev.bus, &listen, reenteringListener), 0);
    ServoFrame hook = frame(0x105, {0xAB});
    ASSERT_GE(ZuGripper_AddHook(&dev.bus, &hook, reenteringHook), 0);

    EXPECT_EQ(dev.feed(statusFrame(1)), ZU_RESULT_OK);
    EXPECT_EQ(dev.feed(frame(0x105, {0xAB, 0x01})), ZU_RESULT_OK);
    EXPECT_EQ(reentry.calls, 2);
    EXPECT_EQ(reentry.failures, 0);
    EXPECT_EQ(dev.sent.size(), 2u);
    // The listener deleted itself: no further call.
    EXPECT_EQ(dev.feed(statusFrame(2)), ZU_RESULT_OK);
    EXPECT_EQ(reentry.calls, 2);
    ListenSlot s{};
    EXPECT_EQ(ZuGripper_GetUpdateInfo(&dev.bus, 7, &s), 1);
    EXPECT_TRUE(dev.hooksIdle());
}

// ---- Priorities ---------------------------------------------------------------------------------

#if defined(__linux__)

bool setFifo(pthread_t thread, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(thread, SCHED_FIFO, &param) == 0;
}

void demote(pthread_t thread) {
    sched_param param{};
    pthread_setschedparam(thread, SCHED_OTHER, &param);
}

bool pinTo(pthread_t thread, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(thread, sizeof set, &set) == 0;
}

// A command thread of higher real-time priority than the receive thread, on the same core: the
// receive thread runs only when the command thread blocks, so nothing the command thread does may
// wait for the receive thread by spinning. Claims, timeouts, snapshots and listener changes all
// finish; a watchdog on another core lowers the command thread's priority if they do not, and the
// test fails.
TEST(Priorities, CommandThreadAboveTheReceiveThreadOnOneCoreFinishes) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    }
    if (cpus.size() < 2) GTEST_SKIP() << "needs two cores: one shared by the two threads, one for the watchdog";
    {
        std::atomic<bool> probed{false};
        std::thread probe([&] {
            while (!probed) std::this_thread::sleep_for(1ms);
        });
        const bool allowedFifo = setFifo(probe.native_handle(), 1);
        probed = true;
        probe.join();
        if (!allowedFifo) GTEST_SKIP() << "this process may not set real-time priority (SCHED_FIFO)";
    }
    const int shared = cpus.back();
    cpu_set_t others;
    CPU_ZERO(&others);
    for (int c : cpus) {
        if (c != shared) CPU_SET(c, &others);
    }
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof others, &others), 0);

    FakeDevice dev;
    ServoFrame status = frame(7, {0xCF});
    ASSERT_GE(ZuGripper_AddListen(&dev.bus, &status, nullptr), 0);
    std::atomic<bool> stop{false};
    std::atomic<bool> go{false};
    std::atomic<bool> receiverRunning{false};
    std::thread receiver([&] {
        while (!go) std::this_thread::sleep_for(1ms);  // blocks, so the pinning and priority land first
        receiverRunning = true;
        for (uint16_t k = 0; !stop; ++k) {
            dev.feed(statusFrame(k));
            dev.feedForeign(1);
        }
    });
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::thread command([&] {
        while (!receiverRunning) std::this_thread::sleep_for(1ms);
        ServoFrame mine = frame(8, {0xCF});
        for (int n = 0; n < 2000; ++n) {
            uint16_t value = 0;
            // Nothing answers: the fixture runs the clock out, the wait ends with a timeout.
            if (ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 5) != ZU_RESULT_TIMEOUT) ++unexpected;
            ListenSlot s{};
            if (ZuGripper_GetUpdateInfo(&dev.bus, 7, &s) != 0) ++unexpected;
            if (ZuGripper_AddListen(&dev.bus, &mine, nullptr) < 0) ++unexpected;
            if (ZuGripper_DeleteListen(&dev.bus, &mine) != 0) ++unexpected;
        }
        done = true;
    });
    const bool placed = pinTo(receiver.native_handle(), shared) && pinTo(command.native_handle(), shared) &&
                        setFifo(receiver.native_handle(), 1) && setFifo(command.native_handle(), 2);
    EXPECT_TRUE(placed);
    go = true;

    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    const bool finished = done;
    if (!finished) demote(command.native_handle());  // let it finish so the test can end
    command.join();
    stop = true;
    receiver.join();
    EXPECT_TRUE(finished) << "the command thread spun behind the receive thread it preempted";
    EXPECT_EQ(unexpected, 0);
}

#endif

}  // namespace
