// SPDX-License-Identifier: Apache-2.0
// The request/reply transaction through a real command export (the encoder count, 0xAB).
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using zutest::FakeDevice;
using zutest::frame;

extern "C" SendFrameFn zu_c_send_returning_255(void);

namespace {

TEST(Transact, ReplyLandsAndOutputIsWritten) {
    FakeDevice dev;
    dev.reply({0xAB, 0x01, 0x34, 0x12});
    uint16_t value = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 100), ZU_RESULT_OK);
    EXPECT_EQ(value, 0x1234);
    ASSERT_EQ(dev.sent.size(), 1u);
    EXPECT_EQ(dev.sent[0], frame(5, {0xAB}));
    EXPECT_TRUE(dev.hooksIdle());
}

TEST(Transact, TimeoutZeroSendsOnlyAndTakesNoSlot) {
    FakeDevice dev;
    dev.reply({0xAB, 0x01, 0x34, 0x12});  // arrives, but nobody waits: it goes to the listeners
    uint16_t value = 7;
    EXPECT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 0), ZU_RESULT_OK);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(dev.sent.size(), 1u);
    EXPECT_TRUE(dev.hooksIdle());
}

TEST(Transact, NoReplyTimesOutAndFreesTheSlot) {
    FakeDevice dev;
    dev.silence();
    uint16_t value = 7;
    EXPECT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 50), ZU_RESULT_TIMEOUT);
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(dev.hooksIdle());
}

TEST(Transact, SendRefusedReleasesTheSlot) {
    FakeDevice dev;
    dev.refuse(-1);
    uint16_t value = 7;
    EXPECT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 50), ZU_RESULT_SEND_FAILED);
    EXPECT_TRUE(dev.hooksIdle());
    dev.refuse(-1);
    EXPECT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 0), ZU_RESULT_SEND_FAILED);
    EXPECT_EQ(value, 7);
}

TEST(Transact, OnlyMinusOneMeansRefused) {
    for (int8_t result : {int8_t{0}, int8_t{1}, int8_t{127}, int8_t{-2}, int8_t{-128}}) {
        FakeDevice dev;
        dev.refuse(result);
        uint16_t value = 0;
        EXPECT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 0), ZU_RESULT_OK) << int{result};
    }
}

TEST(Transact, SendFunctionReturningUnsigned255IsRefused) {
    ServoBus bus{};
    uint16_t tick = 0;
    ASSERT_EQ(ZuGripper_BusInit(&bus, zu_c_send_returning_255(), &tick, 1000), ZU_RESULT_OK);
    uint16_t value = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(&bus, 5, &value, 0), ZU_RESULT_SEND_FAILED);
    EXPECT_EQ(ZuGripper_GetEncoderNow(&bus, 5, &value, 10), ZU_RESULT_SEND_FAILED);
    EXPECT_EQ(bus.hooks[0].inUse, 0);
    ZuGripper_BusDeInit(&bus);
}

TEST(Transact, FullHookTableGivesBusyAndSendsNothing) {
    FakeDevice dev(FakeDevice::Options{.hooks = 1});
    ServoFrame mine = frame(0x105, {0xC0});
    ASSERT_EQ(ZuGripper_AddHook(&dev.bus, &mine, nullptr), 0);
    uint16_t value = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 10), ZU_RESULT_BUSY);
    EXPECT_TRUE(dev.sent.empty());
    // Timeout 0 needs no slot.
    EXPECT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 0), ZU_RESULT_OK);
}

TEST(Transact, HookAgedOutBy255ForeignFramesGivesRefused) {
    FakeDevice dev;
    std::vector<ServoFrame> foreign(255, frame(0x7FF, {0x01}));
    dev.replyFrames(foreign);
    uint16_t value = 7;
    EXPECT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 100), ZU_RESULT_REFUSED);
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(dev.hooksIdle());
    EXPECT_EQ(dev.bus.hooks[0].ttl, 0);
}

TEST(Transact, HookSurvives254ForeignFrames) {
    FakeDevice dev;
    std::vector<ServoFrame> frames(254, frame(0x7FF, {0x01}));
    frames.push_back(dev.fromDevice({0xAB, 0x01, 0x02, 0x00}));
    dev.replyFrames(frames);
    uint16_t value = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 100), ZU_RESULT_OK);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(dev.bus.hooks[0].ttl, 1);
}

// The tick arithmetic: elapsed = (now + modulus - start) mod modulus, against the timeout.
struct TickCase {
    const char* name;
    uint16_t modulus, start, timeout, now;
    bool timedOut;
};

void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

class TickArithmetic : public ::testing::TestWithParam<TickCase> {};

TEST_P(TickArithmetic, ElapsedIsModular) {
    const TickCase& c = GetParam();
    FakeDevice dev(FakeDevice::Options{.modulus = c.modulus});
    dev.tick = c.start;
    // The responder moves the clock to `now` once the request is out (the wait has read its start
    // tick by then), then answers if it may. A wait still running a few seconds later is ended
    // the other way, so that it fails here instead of spinning for ever: one that should have
    // timed out gets the reply, one that lost its reply sees the clock run out.
    std::atomic<bool> done{false};
    std::thread mover([&] {
        while (dev.requestsSent() == 0 && !done) std::this_thread::yield();
        dev.tick = c.now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!c.timedOut) dev.feed(dev.fromDevice({0xAB, 0x01, 0x09, 0x00}));
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done) {
            if (std::chrono::steady_clock::now() > giveUp) {
                if (c.timedOut) dev.feed(dev.fromDevice({0xAB, 0x01, 0x09, 0x00}));
                else dev.tick = static_cast<uint16_t>((c.now + c.modulus - 1) % c.modulus);
                break;
            }
            std::this_thread::yield();
        }
    });
    dev.refuse(0);  // accept the frame, answer nothing from inside the send
    uint16_t value = 0;
    const ResultCode rc = ZuGripper_GetEncoderNow(&dev.bus, 5, &value, c.timeout);
    done = true;
    mover.join();
    EXPECT_EQ(rc, c.timedOut ? ZU_RESULT_TIMEOUT : ZU_RESULT_OK) << c.name;
    EXPECT_TRUE(dev.hooksIdle());
}

INSTANTIATE_TEST_SUITE_P(Cases, TickArithmetic,
                         ::testing::Values(TickCase{"reached", 1000, 100, 50, 150, true},
                                           TickCase{"past", 1000, 100, 50, 400, true},
                                           TickCase{"short", 1000, 100, 50, 149, false},
                                           TickCase{"wrapped_15_of_20", 1000, 990, 20, 5, false},
                                           TickCase{"wrapped_15_of_15", 1000, 990, 15, 5, true},
                                           TickCase{"after_wrap_far", 1000, 100, 50, 60, true},
                                           TickCase{"timeout_above_modulus_is_clamped", 100, 10, 5000, 9, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A counter that moves by more than one tick between two polls (a ticker that oversleeps skips
// values) still ends every wait, after at least the timeout (held to modulus - 1 when it is
// longer): the wait adds up the steps. The ticker gives up after a few laps and a few seconds and
// answers instead, so a wait that steps over its deadline fails here rather than spinning for ever.
struct StepCase {
    const char* name;
    uint16_t modulus, step, timeout;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class TickSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(TickSteps, EveryWaitEndsWithATimeout) {
    const StepCase& c = GetParam();
    FakeDevice dev(FakeDevice::Options{.modulus = c.modulus});
    const uint32_t limit = c.timeout < c.modulus ? c.timeout : c.modulus - 1u;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::atomic<bool> done{false};
    std::atomic<uint32_t> advanced{0};
    // About 64 bursts per lap of the counter.
    const uint32_t burst = std::max<uint32_t>(16u, c.modulus / 64u / c.step);
    std::thread ticker([&] {
        uint32_t steps = 0;
        while (dev.hooksIdle() && !done) std::this_thread::yield();
        while (!done) {
            if (advanced >= 4u * c.modulus + limit && std::chrono::steady_clock::now() > giveUp) {
                dev.feed(dev.fromDevice({0xAB, 0x01, 0x09, 0x00}));
                break;
            }
            dev.tick = static_cast<uint16_t>((dev.tick + c.step) % c.modulus);
            advanced += c.step;
            // The counter moves in short bursts: the waiter sees steps of one or a few, and a
            // serialising checker (valgrind) hands the processor over often enough.
            if (++steps % burst == 0) std::this_thread::yield();
        }
    });
    dev.refuse(0);  // the request is taken, no answer comes
    uint16_t value = 0;
    const ResultCode rc = ZuGripper_GetEncoderNow(&dev.bus, 5, &value, c.timeout);
    done = true;
    ticker.join();
    EXPECT_EQ(rc, ZU_RESULT_TIMEOUT);
    EXPECT_GE(advanced.load(), limit);  // not before the timeout
    EXPECT_TRUE(dev.hooksIdle());
}

INSTANTIATE_TEST_SUITE_P(Cases, TickSteps,
                         ::testing::Values(StepCase{"mod1000_step10_timeout995", 1000, 10, 995},
                                           StepCase{"mod1000_step7_timeout999", 1000, 7, 999},
                                           StepCase{"mod1000_step3_timeout50", 1000, 3, 50},
                                           StepCase{"mod60000_step2_timeout59999", 60000, 2, 59999},
                                           StepCase{"mod60000_step2_timeout60000", 60000, 2, 60000},
                                           StepCase{"mod100_step99_timeout5000", 100, 99, 5000},
                                           StepCase{"control_mod1000_step1_timeout995", 1000, 1, 995},
                                           StepCase{"control_mod60000_step1_timeout59999", 60000, 1, 59999},
                                           StepCase{"control_mod100_step1_timeout5000", 100, 1, 5000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Transact, ReplyBeforeSendReturnsCompletes) {
    FakeDevice dev;
    dev.reply({0xAB, 0x01, 0x01, 0x00});  // fed from inside the send call
    uint16_t value = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 100), ZU_RESULT_OK);
    EXPECT_EQ(value, 1);
}

TEST(Transact, ReplyFromAnotherDeviceOrCodeIsNotTaken) {
    FakeDevice dev;
    dev.replyFrames({frame(0x106, {0xAB, 0x01, 0x01, 0x00}), frame(0x105, {0xAC, 0x01, 0x01, 0x00})}, true);
    uint16_t value = 7;
    EXPECT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 5, &value, 100), ZU_RESULT_TIMEOUT);
    EXPECT_EQ(value, 7);
}

TEST(Transact, DeviceZeroRepliesFromAnyIdentifierMatch) {
    // 0x100 + 0 is the hook wildcard: a reply with the right code from any device completes it.
    FakeDevice dev(FakeDevice::Options{.id = 0});
    dev.replyFrames({frame(0x123, {0xAB, 0x01, 0x05, 0x00})});
    uint16_t value = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(&dev.bus, 0, &value, 100), ZU_RESULT_OK);
    EXPECT_EQ(value, 5);
}

}  // namespace
