// SPDX-License-Identifier: Apache-2.0
// Faults injected by the virtual gripper and the result each one gives through the library.
#include "fake_device.hpp"

#include <zugripper_sim.hpp>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Non-zero, so that a call given it waits for its reply; with a wait of 0 ZuGripper_GetEncoderNow
// returns OK once the request is sent.
constexpr uint16_t kWait = 100;

zusim::FaultConfig only(double zusim::FaultRates::*rate) {
    zusim::FaultConfig f;
    f.rates.*rate = 1.0;
    return f;
}

// Both listeners of a row share this one count, so it says how many frames got past the hooks, not
// which listener heard them.
struct Counter {
    static inline int frames = 0;
    static void ZU_CALL count(ServoFrame, ListenSlot*) { ++frames; }
};

TEST(SimFaults, EachFaultGivesTheResultTheLibraryDocuments) {
    struct Row {
        const char* name;
        zusim::FaultConfig faults;
        ResultCode result;
        // Leaves out the frame sent under a wrong identifier, which the check at the end of the
        // loop adds. A duplicate gives 1: the hook takes the first copy and is gone when the
        // second comes.
        int framesToListener;  // reply frames no hook took
    };
    zusim::FaultConfig manyForeign = only(&zusim::FaultRates::foreign);
    // Exactly the ttl a hook starts with. The 255 foreign frames use it up, so the real reply
    // finds no hook and goes to the listener, and the call ends as REFUSED instead of TIMEOUT.
    manyForeign.foreignCount = 255;
    const Row rows[] = {
        {"no fault", {}, ZU_RESULT_OK, 0},
        {"refusal", only(&zusim::FaultRates::refuse), ZU_RESULT_REFUSED, 0},
        {"lost reply", only(&zusim::FaultRates::drop), ZU_RESULT_TIMEOUT, 0},
        {"late reply", only(&zusim::FaultRates::late), ZU_RESULT_TIMEOUT, 0},
        {"duplicate", only(&zusim::FaultRates::duplicate), ZU_RESULT_OK, 1},
        {"corrupt code", only(&zusim::FaultRates::corruptCode), ZU_RESULT_TIMEOUT, 0},
        {"corrupt flag", only(&zusim::FaultRates::corruptFlag), ZU_RESULT_REFUSED, 0},
        {"one foreign frame first", only(&zusim::FaultRates::foreign), ZU_RESULT_OK, 0},
        {"255 foreign frames age the hook", manyForeign, ZU_RESULT_REFUSED, 1},
        {"wrong identifier", only(&zusim::FaultRates::wrongId), ZU_RESULT_TIMEOUT, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zusim::VirtualGripper dev;
        zusim::SyncLink link(dev);
        ServoFrame listened = zutest::frame(0x105, {0xAB});
        // Device 5 replies from 0x105; the wrong identifier fault moves its reply to 0x104, where
        // the waiting hook does not match but this listener does.
        ServoFrame listenedWrongId = zutest::frame(0x104, {0xAB});
        ASSERT_GE(ZuGripper_AddListen(link.bus(), &listened, &Counter::count), 0);
        ASSERT_GE(ZuGripper_AddListen(link.bus(), &listenedWrongId, &Counter::count), 0);
        Counter::frames = 0;
        dev.setFaults(row.faults);
        // A marker the device does not report: a failed call must leave the caller's value as it
        // was, while success stores the starting position, 5000.
        uint16_t value = 0xBEEF;
        EXPECT_EQ(ZuGripper_GetEncoderNow(link.bus(), 5, &value, kWait), row.result);
        EXPECT_EQ(value, row.result == ZU_RESULT_OK ? 5000 : 0xBEEF);
        EXPECT_EQ(Counter::frames, row.framesToListener + (row.faults.rates.wrongId > 0 ? 1 : 0));
    }
}

TEST(SimFaults, LateReplyArrivesAfterItsTicksAndIsTakenByTheNextWaiterForTheSameCode) {
    zusim::VirtualGripper dev;
    zusim::SyncLink link(dev);
    zusim::FaultConfig late = only(&zusim::FaultRates::late);
    late.lateTicks = 40;
    // Only the first reply is held back, so the last call of the test gets its answer at once.
    late.maxFaults = 1;
    dev.setFaults(late);
    uint16_t value = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(link.bus(), 5, &value, kWait), ZU_RESULT_TIMEOUT);

    // A hook knows only identifier and code, so it cannot tell a reply to an earlier request from
    // its own.
    ServoFrame stale = zutest::frame(0x105, {0xAB});
    ASSERT_GE(ZuGripper_AddHook(link.bus(), &stale, nullptr), 0);
    // All 40 ticks are still to run here: the call that timed out did not move the device's clock.
    link.advance(39);
    EXPECT_EQ(stale.len, 1);  // not yet
    link.advance(1);
    // The count is little-endian: 0x88 + 0x13 * 256 = 136 + 4864 = 5000.
    EXPECT_EQ(stale, zutest::frame(0x105, {0xAB, 1, 0x88, 0x13}));
    EXPECT_EQ(ZuGripper_GetEncoderNow(link.bus(), 5, &value, kWait), ZU_RESULT_OK);  // no more faults
}

TEST(SimFaults, RefusalsTakeTheFormOfTheirCode) {
    zusim::VirtualGripper dev;
    zusim::SyncLink link(dev);
    dev.setFaults(only(&zusim::FaultRates::refuse));

    EXPECT_EQ(ZuFunc_LogSetEnable(link.bus(), 5, 1, 0, kWait), ZU_RESULT_REFUSED);  // zero would be success
    uint32_t word = 0;
    EXPECT_EQ(ZuParam_SetID(link.bus(), 5, 9, &word, kWait), ZU_RESULT_REFUSED);     // six-byte refusal
    // The refusal carries a word of its own, and it is handed to the caller even though the call
    // fails.
    EXPECT_EQ(word, 3u);
    EXPECT_EQ(dev.id(), 5);
    word = 0x1F;
    EXPECT_EQ(ZuParam_Recover(link.bus(), 5, &word, kWait), ZU_RESULT_REFUSED);
    EXPECT_EQ(word, 0x1Fu);
    uint32_t value = 0, status = 0;
    EXPECT_EQ(ZuFunc_FinishUpgrade(link.bus(), 5, &value, &status, kWait), ZU_RESULT_REFUSED);
    // The reason for the refusal comes back in status, apart from the result code.
    EXPECT_EQ(status, uint32_t{zusim::FinishRefused});
    uint8_t bytes[4] = {};
    EXPECT_EQ(ZuFunc_ReadLogData(link.bus(), 5, 0, bytes, 4, kWait), ZU_RESULT_REFUSED);
    EXPECT_EQ(ZuGripper_SetMotionEnable(link.bus(), 5, 1, kWait), ZU_RESULT_REFUSED);
    EXPECT_FALSE(dev.state().flags & zusim::Enabled);  // a refusing device does not act

    // The motion reply has no way to say no: the command is carried out.
    const MotionCommand query{zusim::ModeQuery, 0, 0, 0};
    MotionStatus s{};
    EXPECT_EQ(ZuGripper_MotionControl(link.bus(), 5, &query, &s, kWait), ZU_RESULT_OK);
    EXPECT_EQ(s.value1, 5000);
}

// The encoder reply says success with 1, these two with 0. The fault must therefore turn the flag
// to whatever means failure for the code, not simply clear it.
TEST(SimFaults, CorruptFlagTurnsAZeroSuccessIntoARefusalToo) {
    zusim::VirtualGripper dev;
    zusim::SyncLink link(dev);
    dev.setFaults(only(&zusim::FaultRates::corruptFlag));
    EXPECT_EQ(ZuFunc_LogSetEnable(link.bus(), 5, 1, 0, kWait), ZU_RESULT_REFUSED);
    EXPECT_EQ(ZuFunc_ClearLogData(link.bus(), 5, kWait), ZU_RESULT_REFUSED);
}

// The device answers this command under its new identifier, and the command takes the reply
// whatever identifier it comes from. The fault that makes the encoder call time out therefore goes
// unnoticed here.
TEST(SimFaults, WrongIdentifierStillCompletesTheSetIdentifierCommand) {
    zusim::VirtualGripper dev;
    zusim::SyncLink link(dev);
    dev.setFaults(only(&zusim::FaultRates::wrongId));
    uint32_t word = 0;
    EXPECT_EQ(ZuParam_SetID(link.bus(), 5, 9, &word, kWait), ZU_RESULT_OK);
    EXPECT_EQ(dev.id(), 9);
}

// A command that waits for more than one frame must still end on the thread-less link, whatever
// the fault; a hang here fails the test by its time limit.
TEST(SimFaults, EveryFaultLetsTheMultiFrameCommandsEndOnTheSyncLink) {
    double zusim::FaultRates::*const faults[] = {
        &zusim::FaultRates::refuse,      &zusim::FaultRates::drop,        &zusim::FaultRates::late,
        &zusim::FaultRates::duplicate,   &zusim::FaultRates::corruptCode, &zusim::FaultRates::corruptFlag,
        &zusim::FaultRates::foreign,     &zusim::FaultRates::wrongId};
    for (auto fault : faults) {
        zusim::VirtualGripper dev;
        zusim::SyncLink link(dev);
        dev.setFaults(only(fault));
        // Word and chunk size are the device's own values, so a failure to start comes from the
        // fault and not from the request.
        uint16_t word = 0x0400;
        uint8_t chunk = 48, state = 0;
        const ResultCode start = ZuFunc_StartUpgrade(link.bus(), 5, 1000, &word, &chunk, &state, kWait);
        uint8_t version[64] = {};
        const ResultCode ver = ZuFunc_GetVersion(link.bus(), 5, version, kWait);
        uint8_t code[36] = {};
        const ResultCode sn = ZuFunc_GetSNCode(link.bus(), 5, code, kWait);
        // A duplicate leaves the first copy intact, and a foreign frame only ages the hook by one,
        // so neither may change a result.
        const bool harmless = fault == &zusim::FaultRates::duplicate || fault == &zusim::FaultRates::foreign;
        EXPECT_EQ(start == ZU_RESULT_OK, harmless || fault == &zusim::FaultRates::corruptFlag) << int{start};
        // Unlike the start, the version call also survives the refuse fault: a reply that has no
        // form for a refusal is left as it is.
        EXPECT_EQ(ver == ZU_RESULT_OK, harmless || fault == &zusim::FaultRates::corruptFlag ||
                                           fault == &zusim::FaultRates::refuse)
            << int{ver};
        // How this call ends depends on the fault; the check is that it does end, and not as BUSY.
        EXPECT_NE(sn, ZU_RESULT_BUSY);
    }
}

TEST(SimFaults, RatesApplyToTheirShareOfReplies) {
    zusim::VirtualGripper dev;
    zusim::SyncLink link(dev);
    zusim::FaultConfig f;
    f.rates.drop = 0.25;
    // A fixed seed makes the draws the same on every run.
    f.seed = 2024;
    dev.setFaults(f);
    int timeouts = 0;
    for (int i = 0; i < 400; ++i) {
        uint16_t v = 0;
        const ResultCode rc = ZuGripper_GetEncoderNow(link.bus(), 5, &v, kWait);
        ASSERT_TRUE(rc == ZU_RESULT_OK || rc == ZU_RESULT_TIMEOUT) << int{rc};
        timeouts += rc == ZU_RESULT_TIMEOUT;
    }
    // Each timeout must be matched by an injected fault, so no reply is lost for another reason.
    EXPECT_EQ(uint32_t(timeouts), dev.faultsInjected());
    // 400 replies at 0.25 give 100 drops on average with a deviation of about 9, so 60 to 140 is a
    // wide margin.
    EXPECT_GT(timeouts, 60);
    EXPECT_LT(timeouts, 140);
}

}  // namespace

// Other nodes' traffic comes on the device's clock in turns of a classic frame, a CAN FD frame and
// a 29-bit frame from the device's reply identifier that copies the form of its last reply.
TEST(SimFaults, OtherNodesTrafficTakesTurnsOfClassicFdAndExtendedFrames) {
    zusim::VirtualGripper dev;
    zusim::FaultConfig faults;
    // Half a frame per tick makes 6 frames in 12 ticks, two full turns of the three kinds.
    faults.otherPerTick = 0.5;
    dev.setFaults(faults);
    ASSERT_EQ(dev.handle(zutest::frame(5, {0xAB})).size(), 1u);  // last reply: the encoder count
    const std::vector<ServoFrame> frames = dev.advance(12);
    ASSERT_EQ(frames.size(), 6u);
    for (size_t i = 0; i < frames.size(); i += 3) {
        EXPECT_EQ(frames[i].id, zusim::kOtherClassicId);
        EXPECT_EQ(frames[i].len, 8);
        EXPECT_EQ(frames[i + 1].id, zusim::kOtherFdId);
        EXPECT_EQ(frames[i + 1].len, 64);
        EXPECT_EQ(frames[i + 2].id, zusim::kExtendedIdFlag | 0x105u);
        // Code, flag and length are those of the last reply; the two bytes of the count are
        // replaced by the fill, so a command that took this frame would not read 5000.
        EXPECT_EQ(frames[i + 2], zutest::frame(zusim::kExtendedIdFlag | 0x105u, {0xAB, 0x01, zusim::kOtherFill, zusim::kOtherFill}));
    }
    faults.otherKinds = zusim::OtherExtended;
    dev.setFaults(faults);
    for (const ServoFrame& f : dev.advance(8)) EXPECT_EQ(f.id, zusim::kExtendedIdFlag | 0x105u);
}

// With other nodes talking on every tick, replies still reach their commands, and a well-formed
// reply from the 29-bit identifier 0x105 is never taken as device 5's: each reply comes 5 ticks
// late, so that about five such frames pass while each command waits.
TEST(SimFaults, CommandsSucceedAmidOtherNodesTrafficAndNeverTakeAnExtendedFrame) {
    zusim::Config cfg;
    // Three frames per tick is one of each kind. Over the 5 ticks a reply is late about 15 foreign
    // frames pass, far from the 255 that would age out the hook.
    cfg.faults.otherPerTick = 3;
    cfg.faults.rates.late = 1;
    cfg.faults.lateTicks = 5;
    zusim::VirtualGripper dev(cfg);
    zusim::Loopback loop(dev);
    // Atomic because the tap may run on another thread than the test.
    std::atomic<int> extended{0};
    loop.setTap([&](zusim::Direction d, const ServoFrame& f) {
        if (d == zusim::Direction::Received && (f.id & zusim::kExtendedIdFlag)) ++extended;
    });
    ASSERT_TRUE(loop.start());
    for (int i = 0; i < 40; ++i) {
        uint16_t value = 0;
        ASSERT_EQ(ZuGripper_GetEncoderNow(loop.bus(), 5, &value, 2000), ZU_RESULT_OK);
        // The result alone would not show a wrongly taken extended frame, since its flag says
        // success; the value does.
        ASSERT_EQ(value, 5000);
    }
    loop.stop();
    // About 5 extended frames pass per command; asking for 4 allows for a tick lost at either end
    // and still proves that the traffic was there.
    EXPECT_GE(extended.load(), 40 * 4);
}
