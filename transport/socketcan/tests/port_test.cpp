// The SocketCAN transport on a virtual CAN interface. Runs only where the kernel offers CAN
// sockets and a vcan interface exists or can be made (as root); otherwise it says so and exits
// with the skip status.
#include "frame_conversion.hpp"
#include "session.hpp"
#include "transport.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#if defined(__linux__)
#include <linux/can.h>
#endif

namespace {

std::string gIface = "vcan0";

// Frames one transport received, for the test thread to wait on.
struct Inbox {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<ServoFrame> frames;
    void push(const ServoFrame& f) {
        {
            std::lock_guard lock(mutex);
            frames.push_back(f);
        }
        cv.notify_all();
    }
    bool waitFor(size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(2), [&] { return frames.size() >= n; });
    }
};

std::unique_ptr<zucli::Transport> open(Inbox& inbox) {
    std::string error;
    auto t = zucli::openSocketCan(gIface, error);
    if (!t) ADD_FAILURE() << error;
    else if (!t->start([&inbox](const ServoFrame& f) { inbox.push(f); }, error)) ADD_FAILURE() << error;
    return t;
}

TEST(SocketCan, FrameCrossesTheBusPaddedToACanFdLength) {
    Inbox a, b;
    auto sender = open(a);
    auto receiver = open(b);
    ASSERT_TRUE(sender && receiver);
    struct Row {
        uint32_t id;
        uint8_t len, wire;
    } rows[] = {{0x005, 1, 1}, {0x105, 10, 12}, {0x105, 24, 24}, {0x105, 50, 64}, {0x12345, 3, 3}};
    for (const Row& r : rows) {
        ServoFrame f{};
        f.id = r.id;
        f.len = r.len;
        for (uint8_t i = 0; i < r.len; ++i) f.data[i] = static_cast<uint8_t>(0x40 + i);
        ASSERT_TRUE(sender->send(f));
    }
    ASSERT_TRUE(b.waitFor(std::size(rows)));
    for (size_t k = 0; k < std::size(rows); ++k) {
        const ServoFrame& got = b.frames[k];
        EXPECT_EQ(got.id, rows[k].id);
        EXPECT_EQ(got.len, rows[k].wire);
        for (uint8_t i = 0; i < rows[k].len; ++i) EXPECT_EQ(got.data[i], 0x40 + i);
        for (uint8_t i = rows[k].len; i < 64; ++i) EXPECT_EQ(got.data[i], 0) << "padding " << int{i};
    }
    sender->stop();
    receiver->stop();
}

TEST(SocketCan, FrameNoBusCanCarryIsRefused) {
    Inbox a;
    auto t = open(a);
    ASSERT_TRUE(t);
    ServoFrame f{};
    f.id = 0x20000000;
    f.len = 1;
    EXPECT_FALSE(t->send(f));
}

// A device on the other end: answers the encoder request of device 5.
TEST(SocketCan, CommandRoundTripsThroughASession) {
    std::string error;
    auto deviceSide = zucli::openSocketCan(gIface, error);
    ASSERT_TRUE(deviceSide) << error;
    zucli::Transport* raw = deviceSide.get();
    ASSERT_TRUE(deviceSide->start(
        [raw](const ServoFrame& rq) {
            if (rq.id != 5 || rq.data[0] != ZU_CODE_ENCODER_NOW) return;
            ServoFrame reply{};
            reply.id = 0x105;
            reply.len = 4;
            reply.data[0] = ZU_CODE_ENCODER_NOW;
            reply.data[1] = 1;
            reply.data[2] = 0x34;
            reply.data[3] = 0x12;
            raw->send(reply);
        },
        error));

    auto hostSide = zucli::openSocketCan(gIface, error);
    ASSERT_TRUE(hostSide) << error;
    zucli::Session session(std::move(hostSide), nullptr);
    ASSERT_TRUE(session.start(error)) << error;
    uint16_t value = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(session.bus(), 5, &value, 500), ZU_RESULT_OK);
    EXPECT_EQ(value, 0x1234);
    // Nobody answers device 6: the tick thread runs the timeout out.
    EXPECT_EQ(ZuGripper_GetEncoderNow(session.bus(), 6, &value, 50), ZU_RESULT_TIMEOUT);
    session.stop();
    deviceSide->stop();
}

TEST(SocketCan, UnknownInterfaceIsNamedInTheError) {
    std::string error;
    EXPECT_EQ(zucli::openSocketCan("nosuchcan9", error), nullptr);
    EXPECT_NE(error.find("nosuchcan9"), std::string::npos) << error;
}

bool canSocketsExist() {
#if defined(__linux__)
    const int fd = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (fd < 0) return false;
    ::close(fd);
    return true;
#else
    return false;
#endif
}

bool interfaceExists(const std::string& name) {
    return std::system(("ip link show dev " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!canSocketsExist()) {
        std::printf("SKIPPED: this kernel offers no CAN sockets\n");
        return 77;
    }
    bool created = false;
    if (!interfaceExists(gIface)) {
        if (std::system(("ip link add dev " + gIface + " type vcan >/dev/null 2>&1").c_str()) != 0) {
            std::printf("SKIPPED: no %s interface, and one cannot be made here (needs root and the vcan module)\n",
                        gIface.c_str());
            return 77;
        }
        created = true;
    }
    std::system(("ip link set " + gIface + " mtu 72 >/dev/null 2>&1").c_str());
    std::system(("ip link set " + gIface + " up >/dev/null 2>&1").c_str());
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (created) std::system(("ip link del dev " + gIface + " >/dev/null 2>&1").c_str());
    return result;
}
