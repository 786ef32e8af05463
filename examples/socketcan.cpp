// SPDX-License-Identifier: Apache-2.0
// ZuGripperLib on real hardware through Linux SocketCAN, with the ready-made transport of
// libzugripper_socketcan (zugripper_socketcan.h).
//
//   zugripper_example_socketcan [interface [device-id]]      (defaults: can0, 1)
//
// One call brings the bus up the way an application needs it: a raw CAN FD socket with a receive
// filter on the gripper's replies, a receive thread that feeds them to the library, and a
// millisecond tick counter for the library's timeouts. The program then reads the firmware
// version, the motor information and the encoder count of one gripper; none of them moves it.
// The interface must be up at the gripper's bit rates, for instance
//   ip link set can0 up type can bitrate 1000000 dbitrate 5000000 fd on
//
// Exits 0 when every read succeeded, 1 when one failed, and 77 when this machine has no CAN
// sockets or no such interface (the test runner reports that as skipped).
#include <ZuGripperLib.h>
#include <zugripper_socketcan.h>

#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kSkipped = 77;
constexpr uint16_t kTimeoutTicks = 200;  // one tick per millisecond

bool report(const char* call, ResultCode result, ZuSocketCan* port) {
    std::printf("%s: %s (%s)\n", call, ZuResultName(result), ZuResultText(result));
    // The transport knows more than a result code: a full transmit queue, an interface gone down.
    if (result != ZU_RESULT_OK && *ZuSocketCan_LastError(port)) std::printf("  %s\n", ZuSocketCan_LastError(port));
    return result == ZU_RESULT_OK;
}

bool canSocketsExist() {
    const int fd = socket(PF_CAN, SOCK_RAW, 1 /* CAN_RAW */);
    if (fd < 0) return false;
    close(fd);
    return true;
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
    if (!canSocketsExist()) {
        std::printf("skipped: this machine has no CAN sockets\n");
        return kSkipped;
    }
    if (if_nametoindex(interfaceName) == 0) {
        std::printf("skipped: no CAN interface named %s\n", interfaceName);
        return kSkipped;
    }

    // One command at a time, no listeners; only this gripper's replies are admitted.
    ZuSocketCan* port = ZuSocketCan_Open(interfaceName, 1, 0, &deviceId, 1);
    if (!port) {
        std::fprintf(stderr, "%s\n", ZuSocketCan_LastError(nullptr));
        return 1;
    }
    ServoBus* bus = ZuSocketCan_Bus(port);

    bool ok = true;
    uint8_t version[64] = {};
    if (report("ZuFunc_GetVersion", ZuFunc_GetVersion(bus, deviceId, version, kTimeoutTicks), port)) {
        std::printf("  firmware %.64s\n", reinterpret_cast<const char*>(version));
    } else {
        ok = false;
    }
    MotionStatus status{};
    if (report("ZuFunc_ReadMotorinformation", ZuFunc_ReadMotorinformation(bus, deviceId, &status, kTimeoutTicks), port)) {
        std::printf("  status %X/%X, values %d %d %d\n", static_cast<unsigned>(status.statusHigh),
                    static_cast<unsigned>(status.statusLow), status.value1, status.value2, status.value3);
    } else {
        ok = false;
    }
    uint16_t count = 0;
    if (report("ZuGripper_GetEncoderNow", ZuGripper_GetEncoderNow(bus, deviceId, &count, kTimeoutTicks), port)) {
        std::printf("  encoder count %u\n", static_cast<unsigned>(count));
    } else {
        ok = false;
    }

    // Stops the receive thread before the bus tables go away.
    ZuSocketCan_Close(port);
    return ok ? 0 : 1;
}
