// SPDX-License-Identifier: Apache-2.0
// Replies of several frames that reach the receive entry back to back: a USB adapter hands them
// over in batches, a receive thread drains a backlog. Every frame of the reply is taken, none goes
// to the listeners, and the command ends as soon as its last frame is in.
#include "fake_device.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using zutest::FakeDevice;
using zutest::frame;

namespace {

// Version segment k of device 5: six text bytes, the last-segment bit on the last.
ServoFrame segment(uint8_t descriptor, char fill) {
    ServoFrame f = frame(0x105, {0xF0, descriptor});
    for (int i = 0; i < 6; ++i) f.data[2 + i] = static_cast<uint8_t>(fill);
    f.len = 8;
    return f;
}

ServoFrame upgradeState(uint8_t state) { return frame(0x105, {0xF1, state, 0x78, 0x56, 16}); }

ServoFrame otherTraffic() { return frame(0x106, {0xCF, 0x01, 0x02, 0x00}); }

enum class Feed { InsideSend, ReceiveThreadBurst };

struct StreamCase {
    const char* name;
    Feed feed;
    std::vector<ServoFrame> frames;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

int listenerFrames = 0;
void ZU_CALL countListener(ServoFrame f, ListenSlot*) {
    if (f.id == 0x105) ++listenerFrames;  // a reply frame no one took
}

// Runs `call` against frames fed back to back, either from inside the send function or from a
// receive thread that feeds them all at once as soon as the request's hook is armed. Once every
// frame is in, the clock runs out for as long as the call goes on: a call that lost a frame ends
// with a timeout instead of waiting for ever.
template <class Call>
ResultCode runAgainstBurst(FakeDevice& dev, const StreamCase& c, Call call) {
    ServoFrame listenVersion = frame(0x105, {0xF0});
    ServoFrame listenState = frame(0x105, {0xF1});
    EXPECT_GE(ZuGripper_AddListen(&dev.bus, &listenVersion, countListener), 0);
    EXPECT_GE(ZuGripper_AddListen(&dev.bus, &listenState, countListener), 0);
    listenerFrames = 0;
    if (c.feed == Feed::InsideSend) {
        dev.replyFrames(c.frames);
    } else {
        dev.refuse(0);  // the request is taken; the reply comes from the receive thread
    }
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        while (dev.hooksIdle() && !done) std::this_thread::yield();
        if (c.feed == Feed::ReceiveThreadBurst) {
            for (const ServoFrame& f : c.frames) dev.feed(f);
        }
        while (!done) {
            dev.tick = static_cast<uint16_t>((dev.tick + dev.bus.tickModulus - 1) % dev.bus.tickModulus);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const ResultCode rc = call();
    done = true;
    receiver.join();
    return rc;
}

class VersionStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(VersionStream, EverySegmentIsTaken) {
    const StreamCase& c = GetParam();
    FakeDevice dev;
    uint8_t version[64];
    std::memset(version, '.', sizeof version);
    const ResultCode rc = runAgainstBurst(dev, c, [&] { return ZuFunc_GetVersion(&dev.bus, 5, version, 200); });
    EXPECT_EQ(rc, ZU_RESULT_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(version), 18), "aaaaaabbbbbbcccccc");
    EXPECT_EQ(listenerFrames, 0);
    EXPECT_EQ(dev.sent.size(), 1u);
    EXPECT_TRUE(dev.hooksIdle());
}

const std::vector<ServoFrame> kSegments = {segment(0x00, 'a'), segment(0x01, 'b'), segment(0x82, 'c')};
const std::vector<ServoFrame> kSegmentsAmidTraffic = {otherTraffic(), segment(0x00, 'a'), otherTraffic(),
                                                      segment(0x01, 'b'), otherTraffic(), segment(0x82, 'c')};

INSTANTIATE_TEST_SUITE_P(BackToBack, VersionStream,
                         ::testing::Values(StreamCase{"inside_send", Feed::InsideSend, kSegments},
                                           StreamCase{"receive_thread_burst", Feed::ReceiveThreadBurst, kSegments},
                                           StreamCase{"amid_other_traffic", Feed::ReceiveThreadBurst, kSegmentsAmidTraffic}),
                         [](const auto& info) { return std::string(info.param.name); });

class UpgradeStateStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(UpgradeStateStream, EveryStateIsTakenUntilReady) {
    const StreamCase& c = GetParam();
    FakeDevice dev;
    uint16_t word = 0x1234;
    uint8_t limit = 32;
    uint8_t state = 0xA5;
    const ResultCode rc =
        runAgainstBurst(dev, c, [&] { return ZuFunc_StartUpgrade(&dev.bus, 5, 0x400, &word, &limit, &state, 200); });
    EXPECT_EQ(rc, ZU_RESULT_OK);
    EXPECT_EQ(state, 2);  // from the start's own reply
    EXPECT_EQ(listenerFrames, 0);
    EXPECT_EQ(dev.sent.size(), 1u);
    EXPECT_TRUE(dev.hooksIdle());
}

const std::vector<ServoFrame> kStates = {upgradeState(2), upgradeState(3), upgradeState(3), upgradeState(5)};

INSTANTIATE_TEST_SUITE_P(BackToBack, UpgradeStateStream,
                         ::testing::Values(StreamCase{"inside_send", Feed::InsideSend, kStates},
                                           StreamCase{"receive_thread_burst", Feed::ReceiveThreadBurst, kStates}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
