// SPDX-License-Identifier: Apache-2.0
// The SocketCAN transport on a virtual CAN interface: runs only where the kernel offers CAN
// sockets and a vcan interface exists or can be made (as root, as in the guest test); otherwise it
// says so and exits with the skip status. The interface is ZU_TEST_CAN_IFACE (default vcan0).
#include "zugripper_socketcan.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <linux/can.h>
#endif

namespace {

std::string gIface = "vcan0";

std::unique_ptr<zucan::Socket> openSocket() {
    std::string error;
    auto s = zucan::Socket::open(gIface, error);
    if (!s) ADD_FAILURE() << error;
    return s;
}

std::unique_ptr<zucan::Port> openPort(std::vector<uint8_t> devices) {
    zucan::Port::Options options;
    options.iface = gIface;
    options.devices = std::move(devices);
    std::string error;
    auto p = zucan::Port::open(options, error);
    if (!p) ADD_FAILURE() << error;
    return p;
}

bool readFrame(zucan::Socket& s, zucan::WireFrame& out, int timeoutMs = 2000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        uint32_t errorClass = 0;
        int err = 0;
        if (s.read(out, errorClass, 50, err) == zucan::ReadResult::Frame) return true;
    }
    return false;
}

zucan::WireFrame reply(uint32_t id, bool extended, std::initializer_list<uint8_t> data) {
    zucan::WireFrame w;
    w.id = id;
    w.extended = extended;
    w.flags = zu::wire::kFlagBitRateSwitch;
    for (uint8_t b : data) w.data[w.len++] = b;
    w.len = zu::wire::canFdLength(w.len);
    return w;
}

// A device on the other end of the bus, answering the encoder request of one identifier.
struct Responder {
    std::unique_ptr<zucan::Socket> socket = openSocket();
    std::thread thread;
    std::atomic<bool> running{true};
    explicit Responder(std::function<void(zucan::Socket&, const zucan::WireFrame&)> answer) {
        thread = std::thread([this, answer] {
            while (running) {
                zucan::WireFrame rq;
                uint32_t errorClass = 0;
                int err = 0;
                if (socket->read(rq, errorClass, 20, err) == zucan::ReadResult::Frame) answer(*socket, rq);
            }
        });
    }
    ~Responder() {
        running = false;
        thread.join();
    }
};

TEST(SocketCan, RequestsCrossTheBusPaddedToACanFdLength) {
    auto listener = openSocket();
    auto port = openPort({5});
    ASSERT_TRUE(listener && port);
    // Sent with no wait: the frames as the library builds them, seen by another node.
    EXPECT_EQ(ZuGripper_GetEncoderNow(port->bus(), 5, nullptr, 0), ZU_RESULT_NULL_ARGUMENT);
    uint16_t v = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(port->bus(), 5, &v, 0), ZU_RESULT_OK);
    zucan::WireFrame got;
    ASSERT_TRUE(readFrame(*listener, got));
    EXPECT_EQ(got.id, 5u);
    EXPECT_FALSE(got.extended);
    EXPECT_TRUE(got.fd);
    EXPECT_TRUE(zu::wire::isCanFdLength(got.len));
    EXPECT_EQ(got.data[0], ZU_CODE_ENCODER_NOW);
    EXPECT_EQ(port->counts().sent, 1u);
}

TEST(SocketCan, CommandRoundTripsAndOtherNodesNeverReachTheLibrary) {
    Responder device([](zucan::Socket& s, const zucan::WireFrame& rq) {
        if (rq.extended || rq.id != 5 || rq.data[0] != ZU_CODE_ENCODER_NOW) return;
        int err = 0;
        // Another node's traffic first: the same identifier as 29 bits, and another identifier.
        s.send(reply(0x105, true, {ZU_CODE_ENCODER_NOW, 1, 0x99, 0x99}), std::chrono::milliseconds(100), err);
        s.send(reply(0x106, false, {ZU_CODE_ENCODER_NOW, 1, 0x98, 0x98}), std::chrono::milliseconds(100), err);
        s.send(reply(0x105, false, {ZU_CODE_ENCODER_NOW, 1, 0x34, 0x12}), std::chrono::milliseconds(100), err);
    });
    auto port = openPort({5});
    ASSERT_TRUE(port);
    uint16_t value = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(port->bus(), 5, &value, 1000), ZU_RESULT_OK);
    EXPECT_EQ(value, 0x1234);
    // The kernel filter kept the other two away: only the reply was read.
    const zucan::Counts c = port->counts();
    EXPECT_EQ(c.delivered, 1u);
    EXPECT_EQ(c.received, 1u);
    // Nobody answers device 6: the tick source runs the timeout out.
    EXPECT_EQ(ZuGripper_GetEncoderNow(port->bus(), 6, &value, 50), ZU_RESULT_TIMEOUT);
}

TEST(SocketCan, SetIdAdmitsTheRepliesOfTheNewIdentifier) {
    Responder device([](zucan::Socket& s, const zucan::WireFrame& rq) {
        if (rq.extended || rq.id != 5 || rq.data[0] != ZU_CODE_SET_ID) return;
        int err = 0;
        // The device answers from its new identifier.
        s.send(reply(0x100u + rq.data[1], false, {ZU_CODE_SET_ID, 1, rq.data[1]}), std::chrono::milliseconds(100), err);
    });
    auto port = openPort({5});
    ASSERT_TRUE(port);
    uint32_t word = 0;
    EXPECT_EQ(ZuParam_SetID(port->bus(), 5, 9, &word, 1000), ZU_RESULT_OK);
    EXPECT_EQ(port->counts().delivered, 1u);
}

TEST(SocketCan, AnInterfaceThatDisappearsEndsTheWaitAtOnceWithItsName) {
    const std::string spare = "vcanzu" + std::to_string(::getpid() % 1000);
    ASSERT_EQ(std::system(("ip link add " + spare + " type vcan && ip link set " + spare + " mtu 72 up").c_str()), 0);
    zucan::Port::Options options;
    options.iface = spare;
    options.devices = {5};
    std::string error;
    auto port = zucan::Port::open(options, error);
    ASSERT_TRUE(port) << error;
    std::thread remove([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::system(("ip link del " + spare).c_str());
    });
    const auto start = std::chrono::steady_clock::now();
    uint16_t value = 0;
    EXPECT_EQ(ZuGripper_GetEncoderNow(port->bus(), 5, &value, 30000), ZU_RESULT_TIMEOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    remove.join();
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_FALSE(port->alive());
    EXPECT_NE(port->lastError().find(spare), std::string::npos) << port->lastError();
    // Later commands fail at once.
    EXPECT_EQ(ZuGripper_GetEncoderNow(port->bus(), 5, &value, 30000), ZU_RESULT_SEND_FAILED);
}

// A process driving many buses: every port has a send function of its own up to the limit, each
// sending on its own bus; one more is refused with a sentence naming the limit, and a closed port
// makes room for the next.
TEST(SocketCan, PortsUpToTheLimitEachSendTheirOwnAndOneMoreIsRefused) {
    auto listener = openSocket();
    ASSERT_TRUE(listener);
    std::vector<std::unique_ptr<zucan::Port>> ports;
    for (size_t i = 0; i < zucan::Port::kMaxOpen; ++i) {
        ports.push_back(openPort({5}));
        ASSERT_TRUE(ports.back()) << "port " << i;
    }
    zucan::Port::Options options;
    options.iface = gIface;
    std::string error;
    EXPECT_EQ(zucan::Port::open(options, error), nullptr);
    EXPECT_NE(error.find(std::to_string(zucan::Port::kMaxOpen)), std::string::npos) << error;
    EXPECT_NE(error.find(gIface), std::string::npos) << error;
    // The first, the last and one between: each frame goes out once, from the port it was given to.
    for (size_t i : {size_t{0}, zucan::Port::kMaxOpen / 2, zucan::Port::kMaxOpen - 1}) {
        uint16_t v = 0;
        ASSERT_EQ(ZuGripper_GetEncoderNow(ports[i]->bus(), static_cast<uint8_t>(i + 1), &v, 0), ZU_RESULT_OK);
        zucan::WireFrame got;
        ASSERT_TRUE(readFrame(*listener, got)) << "port " << i;
        EXPECT_EQ(got.id, i + 1);
        for (size_t k = 0; k < ports.size(); ++k) EXPECT_EQ(ports[k]->counts().sent, k == i ? 1u : 0u) << "port " << k;
        ports[i]->close();
        ports[i] = openPort({5});  // the freed send function serves the next port
        ASSERT_TRUE(ports[i]) << "port " << i << " again";
    }
}

TEST(SocketCan, UnknownInterfaceIsNamedInTheError) {
    std::string error;
    EXPECT_EQ(zucan::Socket::open("nosuchcan9", error), nullptr);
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
    if (const char* iface = std::getenv("ZU_TEST_CAN_IFACE")) gIface = iface;
    if (!canSocketsExist()) {
        std::printf("SKIPPED: this kernel offers no CAN sockets (the guest test runs these: ctest -L guest)\n");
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
