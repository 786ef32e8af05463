// SPDX-License-Identifier: Apache-2.0
// A C++ program built against the installed library: the header compiles as C++ (extern "C"
// linkage, the layout checks as static_assert) and the exports link and run.
#include <ZuGripperLib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<ServoFrame> sent;

int8_t ZU_CALL recordFrame(ServoFrame frame) {
    sent.push_back(frame);
    return 0;
}

int failures = 0;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "consumer_cpp: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main() {
    char text[30] = {};
    check(GetZuCanServoLibVersion(text) == ZU_RESULT_OK, "version call fails");
    check(std::string(text, 14) == "ZuCanServoLib-", "version text has the wrong prefix");

    ServoBus bus{};
    uint16_t ticks = 0;
    bus.hookCapacity = 2;
    bus.listenCapacity = 1;
    check(ZuGripper_BusInit(&bus, recordFrame, &ticks, 1000) == ZU_RESULT_OK, "bus set-up fails");

    // A listener for periodic status frames of device 7, fed through the receive entry.
    ServoFrame listened{};
    listened.id = 7;
    listened.data[0] = ZU_CODE_MOTION;
    check(ZuGripper_AddListen(&bus, &listened, nullptr) == 0, "listener not added");
    ServoFrame status{};
    status.id = 7;
    status.len = 8;
    const uint8_t bytes[] = {ZU_CODE_MOTION, 0x21, 0x10, 0x00, 0x20, 0x00, 0x30, 0x00};
    std::memcpy(status.data, bytes, sizeof bytes);
    check(ZuCanServoLibRcvMsg(&bus, &status) == ZU_RESULT_OK, "receive entry refuses a frame");
    ListenSlot snapshot{};
    check(ZuGripper_GetUpdateInfo(&bus, 7, &snapshot) == 0, "no snapshot of the listener");
    check(snapshot.status.value1 == 0x10 && snapshot.status.value3 == 0x30, "status not decoded");

    const MotionCommand command{1, 100, 200, 300};
    check(ZuGripper_MotionControl(&bus, 7, &command, nullptr, 0) == ZU_RESULT_OK, "send-only motion fails");
    check(sent.size() == 1 && sent[0].len == 8 && sent[0].data[0] == ZU_CODE_MOTION && sent[0].data[2] == 100,
          "motion request not {0xCF, command bytes}");
    ZuGripper_BusDeInit(&bus);

    if (failures == 0) std::printf("consumer_cpp: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
