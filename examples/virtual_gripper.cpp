// SPDX-License-Identifier: Apache-2.0
// A full run against the virtual gripper, the way an application drives a real one:
//
//   1. bus set-up: the simulator's Loopback plays transport, receive thread and tick thread;
//   2. a listener for the periodic status frames the gripper sends once its update rate is set;
//   3. enable motion, home, wait until homed;
//   4. move to a target and wait until it is reached, reading the status while it moves;
//   5. the asynchronous way: arm a hook, send with timeout 0, decode the reply with its parser
//      when the hook's callback has fired;
//   6. tear-down.
//
// Every step checks its result; the program exits 0 only when all of them succeeded.
#include <ZuGripperLib.h>
#include <zugripper_sim.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

constexpr uint8_t kDevice = 5;
constexpr uint16_t kTimeout = 100;  // ticks: the loopback counts one per millisecond
constexpr uint16_t kTarget = 3000;

// Bits of the status byte's low nibble (MotionStatus::statusLow) as the gripper reports them.
constexpr unsigned kEnabled = 0x1, kHomed = 0x2, kTargetReached = 0x4, kFaultPending = 0x8;

bool check(const char* step, ResultCode result) {
    std::printf("%-38s %s\n", step, ZuResultName(result));
    if (result != ZU_RESULT_OK) std::printf("  %s\n", ZuResultText(result));
    return result == ZU_RESULT_OK;
}

[[noreturn]] void fail(const char* why) {
    std::printf("failed: %s\n", why);
    std::exit(1);
}

// ---- Periodic status: the listener's callback runs on the receive thread ----------------------

// What the application keeps of the periodic status. The callback copies it under a lock: the
// listener's own frame storage is rewritten by the next frame.
struct LatestStatus {
    std::mutex lock;
    MotionStatus status{};
    unsigned frames = 0;
} latest;

void ZU_CALL onStatusFrame(ServoFrame /*frame*/, ListenSlot* slot) {
    std::lock_guard<std::mutex> guard(latest.lock);
    latest.status = slot->status;  // already decoded from this frame when the callback runs
    ++latest.frames;
}

MotionStatus lastStatus(unsigned* frames) {
    std::lock_guard<std::mutex> guard(latest.lock);
    if (frames != nullptr) *frames = latest.frames;
    return latest.status;
}

// Queries the status with a motion command in query mode until done(status) holds or the wait
// runs out (a device that never gets there must not hang the program).
template <class Done>
MotionStatus waitFor(ServoBus* bus, const char* what, Done done) {
    const MotionCommand query{0, 0, 0, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    MotionStatus status{};
    while (std::chrono::steady_clock::now() < deadline) {
        if (ZuGripper_MotionControl(bus, kDevice, &query, &status, kTimeout) != ZU_RESULT_OK) fail("status query");
        if ((status.statusLow & kFaultPending) != 0) fail("the gripper reports a fault");
        if (done(status)) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fail(what);
}

// ---- The asynchronous way: the hook's callback runs on the receive thread ---------------------

ServoFrame asyncReply{};
std::atomic<bool> asyncArrived{false};

void ZU_CALL onEncoderReply(ServoFrame frame, HookSlot* /*slot*/) {
    asyncReply = frame;  // the slot is free again already: keep the frame copy
    asyncArrived.store(true, std::memory_order_release);
}

}  // namespace

int main() {
    zusim::VirtualGripper gripper;  // device 5, fingers half closed, no object
    zusim::Loopback loop(gripper);
    if (!loop.start()) fail("loopback set-up");
    ServoBus* bus = loop.bus();

    // Periodic status frames come from the reply identifier with the motion code, so they are the
    // frames no command waits for once the motion command's own reply has been taken by its hook.
    ServoFrame statusStorage{};
    statusStorage.id = ZU_REPLY_ID_OFFSET + kDevice;
    statusStorage.data[0] = ZU_CODE_MOTION;
    if (ZuGripper_AddListen(bus, &statusStorage, onStatusFrame) < 0) fail("no listener slot");
    if (!check("ZuParam_SetUpateRate 50/s", ZuParam_SetUpateRate(bus, kDevice, 50, nullptr, kTimeout))) return 1;

    if (!check("ZuGripper_SetMotionEnable", ZuGripper_SetMotionEnable(bus, kDevice, 1, kTimeout))) return 1;
    if (!check("ZuGripper_HomeControl (open)", ZuGripper_HomeControl(bus, kDevice, 0, kTimeout))) return 1;
    MotionStatus status =
        waitFor(bus, "homing did not finish", [](const MotionStatus& s) { return (s.statusLow & kHomed) != 0; });
    std::printf("  homed at %d\n", status.value1);

    // Move: byte0 1 = move, then target, speed (counts per second) and force limit (0 = default).
    const MotionCommand move{1, kTarget, 8000, 0};
    if (!check("ZuGripper_MotionControl (move)", ZuGripper_MotionControl(bus, kDevice, &move, &status, kTimeout))) {
        return 1;
    }
    status = waitFor(bus, "target not reached", [](const MotionStatus& s) { return (s.statusLow & kTargetReached) != 0; });
    std::printf("  reached %d (target %u), flags %X\n", status.value1, static_cast<unsigned>(kTarget),
                static_cast<unsigned>(status.statusLow));
    if (status.value1 != kTarget || (status.statusLow & kEnabled) == 0) fail("wrong position after the move");

    uint16_t count = 0;
    if (!check("ZuGripper_GetEncoderNow", ZuGripper_GetEncoderNow(bus, kDevice, &count, kTimeout))) return 1;
    std::printf("  encoder count %u\n", static_cast<unsigned>(count));
    if (count != kTarget) fail("encoder count differs from the position");

    // Let a few periodic frames arrive after the move; the listener saw the gripper stand still.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    unsigned frames = 0;
    const MotionStatus periodic = lastStatus(&frames);
    std::printf("  %u periodic status frames, the last at %d\n", frames, periodic.value1);
    if (frames == 0 || periodic.value1 != kTarget) fail("periodic status frames missing or stale");

    // The asynchronous way: the hook names the reply it waits for; the command goes out with timeout 0.
    ServoFrame hookStorage{};
    hookStorage.id = ZU_REPLY_ID_OFFSET + kDevice;
    hookStorage.data[0] = ZU_CODE_ENCODER_NOW;
    if (ZuGripper_AddHook(bus, &hookStorage, onEncoderReply) < 0) fail("no hook slot");
    uint16_t unused = 0;
    if (!check("ZuGripper_GetEncoderNow (send only)", ZuGripper_GetEncoderNow(bus, kDevice, &unused, 0))) return 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!asyncArrived.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!asyncArrived.load(std::memory_order_acquire)) {
        ZuGripper_DeleteHook(bus, &hookStorage);  // before hookStorage goes out of scope
        fail("no asynchronous reply");
    }
    uint16_t replyId = 0, asyncCount = 0;
    if (!check("AsynParse_ZuGripper_GetEncoderNow", AsynParse_ZuGripper_GetEncoderNow(&asyncReply, &replyId, &asyncCount))) {
        return 1;
    }
    std::printf("  reply from 0x%X: encoder count %u\n", static_cast<unsigned>(replyId), static_cast<unsigned>(asyncCount));
    if (replyId != ZU_REPLY_ID_OFFSET + kDevice || asyncCount != kTarget) fail("asynchronous reply decoded wrongly");

    if (!check("ZuGripper_SetMotionEnable (off)", ZuGripper_SetMotionEnable(bus, kDevice, 0, kTimeout))) return 1;
    ZuGripper_DeleteListen(bus, &statusStorage);
    loop.stop();  // stops feeding frames, then ZuGripper_BusDeInit
    std::printf("full run complete\n");
    return 0;
}
