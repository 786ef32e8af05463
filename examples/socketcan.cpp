// ZuGripperLib on real hardware through a Linux raw CAN FD socket.
//
//   zugripper_example_socketcan [interface [device-id]]      (defaults: can0, 1)
//
// Brings the bus up the way an application does: a send function that writes CAN FD frames, a
// receive thread that feeds every frame read from the socket to the library, and a tick thread
// that advances the millisecond counter the library measures timeouts with. It then reads the
// firmware version, the motor information and the encoder count of one gripper; none of them
// moves it. The interface must be up at the gripper's bit rates, for instance
//   ip link set can0 up type can bitrate 1000000 dbitrate 5000000 fd on
//
// Exits 0 when every read succeeded, 1 when one failed, and 77 when this machine has no CAN FD
// socket or no such interface (the test runner reports that as skipped).
#include <ZuGripperLib.h>

#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr int kSkipped = 77;
constexpr uint16_t kTickModulus = 60000;  // one tick per millisecond, wrapping once a minute
constexpr uint16_t kTimeoutTicks = 200;

int canSocket = -1;
ServoBus bus{};
uint16_t ticks = 0;
std::atomic<bool> running{true};

// A CAN FD frame carries 0..8, 12, 16, 20, 24, 32, 48 or 64 data bytes: a request goes out at the
// smallest of these that holds it, zero-padded. The gripper pads its replies the same way, which
// the library's reply checks allow for.
uint8_t canFdLength(uint8_t len) {
    static constexpr uint8_t kLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    for (uint8_t valid : kLengths) {
        if (valid >= len) return valid;
    }
    return 64;
}

int8_t ZU_CALL sendFrame(ServoFrame frame) {
    if (frame.len > ZU_FRAME_DATA_SIZE || frame.id > CAN_SFF_MASK) return -1;
    canfd_frame wire{};
    wire.can_id = frame.id;
    wire.len = canFdLength(frame.len);
    wire.flags = CANFD_BRS;
    std::memcpy(wire.data, frame.data, frame.len);
    return write(canSocket, &wire, sizeof wire) == static_cast<ssize_t>(sizeof wire) ? 0 : -1;
}

// The one receive thread of the bus: every frame the socket delivers goes to the library, which
// completes the command waiting for it or hands it to a listener.
void receiveLoop() {
    while (running.load(std::memory_order_relaxed)) {
        pollfd ready{canSocket, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        canfd_frame wire{};
        const ssize_t got = read(canSocket, &wire, sizeof wire);
        // Classic CAN frames arrive as the shorter record; error frames and remote frames are no
        // frames of this protocol.
        if ((got != CANFD_MTU && got != CAN_MTU) || (wire.can_id & (CAN_ERR_FLAG | CAN_RTR_FLAG)) != 0) continue;
        ServoFrame frame{};
        frame.id = wire.can_id & CAN_EFF_MASK;
        frame.len = wire.len;
        std::memcpy(frame.data, wire.data, wire.len);
        ZuCanServoLibRcvMsg(&bus, &frame);
    }
}

// The tick counter is read by a waiting command on another thread: store it atomically.
void tickLoop() {
    auto next = std::chrono::steady_clock::now();
    while (running.load(std::memory_order_relaxed)) {
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
        std::atomic_ref<uint16_t> counter(ticks);
        counter.store(static_cast<uint16_t>((counter.load() + 1) % kTickModulus));
    }
}

bool report(const char* call, ResultCode result) {
    std::printf("%s: %s (%s)\n", call, ZuResultName(result), ZuResultText(result));
    return result == ZU_RESULT_OK;
}

int openSocket(const char* interfaceName) {
    canSocket = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (canSocket < 0) {
        std::printf("skipped: this machine has no CAN sockets (%s)\n", std::strerror(errno));
        return kSkipped;
    }
    const int on = 1;
    if (setsockopt(canSocket, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on) != 0) {
        std::printf("skipped: this kernel has no CAN FD sockets (%s)\n", std::strerror(errno));
        return kSkipped;
    }
    const unsigned index = if_nametoindex(interfaceName);
    if (index == 0) {
        std::printf("skipped: no CAN interface named %s\n", interfaceName);
        return kSkipped;
    }
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(index);
    if (bind(canSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "bind %s: %s\n", interfaceName, std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* interfaceName = argc > 1 ? argv[1] : "can0";
    const long parsedId = argc > 2 ? std::strtol(argv[2], nullptr, 0) : 1;
    if (parsedId < 0 || parsedId > 255) {
        std::fprintf(stderr, "device id must be 0..255\n");
        return 1;
    }
    const auto deviceId = static_cast<uint8_t>(parsedId);

    if (const int opened = openSocket(interfaceName); opened != 0) {
        if (canSocket >= 0) close(canSocket);
        return opened;
    }
    // Only the gripper's replies: other traffic would age the pending reply hooks for nothing.
    const can_filter replies{ZU_REPLY_ID_OFFSET + deviceId, CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG};
    setsockopt(canSocket, SOL_CAN_RAW, CAN_RAW_FILTER, &replies, sizeof replies);

    bus.hookCapacity = 1;  // one command at a time
    bus.listenCapacity = 0;
    if (!report("ZuGripper_BusInit", ZuGripper_BusInit(&bus, sendFrame, &ticks, kTickModulus))) {
        close(canSocket);
        return 1;
    }
    std::thread receiver(receiveLoop);
    std::thread ticker(tickLoop);

    bool ok = true;
    uint8_t version[64] = {};
    if (report("ZuFunc_GetVersion", ZuFunc_GetVersion(&bus, deviceId, version, kTimeoutTicks))) {
        std::printf("  firmware %.64s\n", reinterpret_cast<const char*>(version));
    } else {
        ok = false;
    }
    MotionStatus status{};
    if (report("ZuFunc_ReadMotorinformation", ZuFunc_ReadMotorinformation(&bus, deviceId, &status, kTimeoutTicks))) {
        std::printf("  status %X/%X, values %d %d %d\n", static_cast<unsigned>(status.statusHigh),
                    static_cast<unsigned>(status.statusLow), status.value1, status.value2, status.value3);
    } else {
        ok = false;
    }
    uint16_t count = 0;
    if (report("ZuGripper_GetEncoderNow", ZuGripper_GetEncoderNow(&bus, deviceId, &count, kTimeoutTicks))) {
        std::printf("  encoder count %u\n", static_cast<unsigned>(count));
    } else {
        ok = false;
    }

    // Stop feeding frames before the tables go away.
    running.store(false);
    receiver.join();
    ticker.join();
    ZuGripper_BusDeInit(&bus);
    close(canSocket);
    return ok ? 0 : 1;
}
