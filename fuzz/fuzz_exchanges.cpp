// SPDX-License-Identifier: Apache-2.0
// A scripted device answers the multi-frame commands (version assembly, serial-number exchanges,
// upgrade start, log read) and a few single-frame ones with an arbitrary reply stream. A responder
// thread feeds the next frame whenever a hook is armed and, once the stream is spent, runs the
// clock out. Every call must return a documented result, and outputs sit between guard bytes.
#include <ZuGripperLib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Each input picks one command, a timeout and a list of reply frames, then runs that command on a
// fresh bus. The calling thread waits in the command while the responder thread plays the device:
// it passes a frame to ZuCanServoLibRcvMsg when a hook is armed and moves the tick once the frames
// are used up. Afterwards the result code, the guard bytes around outputs and the release of the
// hooks are checked. A failed check aborts, which the fuzzer reports as a crash.
constexpr uint16_t Modulus = 1000;
constexpr uint8_t Device = 5;
std::atomic<uint16_t> tick{0};

void check(bool ok) {
    if (!ok) std::abort();
}

int8_t ZU_CALL sendAccept(ServoFrame) { return 0; }

// Runs on the responder thread while the command arms and frees hooks on the other, hence the
// atomic access to a plain byte.
bool hookArmed(ServoBus& bus) {
    for (uint16_t i = 0; i < bus.hookCapacity; ++i) {
        if (std::atomic_ref<uint8_t>(bus.hooks[i].inUse).load(std::memory_order_acquire) == 1) return true;
    }
    return false;
}

// Reply frames from the input: [len][id selector][code selector][bytes...]
std::vector<ServoFrame> framesFrom(const uint8_t* p, const uint8_t* end, uint8_t code) {
    std::vector<ServoFrame> frames;
    // A frame needs its three selector bytes; a shorter tail is ignored.
    while (p + 3 <= end && frames.size() < 64) {
        ServoFrame f{};
        f.len = static_cast<uint8_t>(*p++ % 66);  // 65: one past the limit, dropped by the receive entry
        const uint8_t idSel = *p++;
        // Selectors below 224 give the device's own reply id. The rest give offsets 0 to 15, so
        // 0xE7 becomes a reply from device 7, while 0xE5 still names device 5.
        f.id = idSel < 224 ? ZU_REPLY_ID_OFFSET + Device : ZU_REPLY_ID_OFFSET + (idSel & 0x0F);
        // From 240 up, the selector byte itself becomes the code; p[-1] is the byte just consumed.
        f.data[0] = *p++ < 240 ? code : static_cast<uint8_t>(p[-1]);
        // Stops at 64 even when len is 65, since data holds no more. If the input ends early, the
        // remaining bytes stay zero.
        for (int i = 1; i < 64 && i < f.len && p < end; ++i) f.data[i] = *p++;
        frames.push_back(f);
    }
    return frames;
}

template <size_t N>
struct Guarded {
    uint8_t front[16];
    uint8_t out[N];
    uint8_t back[16];
    // Fills out as well as the guards, so an output the command leaves alone holds 0xEE and not
    // stack leftovers.
    Guarded() { std::memset(this, 0xEE, sizeof *this); }
    bool intact() const {
        for (uint8_t b : front) {
            if (b != 0xEE) return false;
        }
        for (uint8_t b : back) {
            if (b != 0xEE) return false;
        }
        return true;
    }
};

// ZU_RESULT_BUSY counts as a failure here, because one command at a time runs on a new bus.
bool documented(ResultCode rc) { return rc == 0 || (rc >= ZU_RESULT_TIMEOUT && rc != ZU_RESULT_BUSY); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const uint8_t codes[] = {ZU_CODE_VERSION,      ZU_CODE_GET_SN,        ZU_CODE_SET_SN,  ZU_CODE_UPGRADE_START,
                                    ZU_CODE_LOG_READ,     ZU_CODE_ENCODER_NOW,   ZU_CODE_MOTION,  ZU_CODE_SET_ID,
                                    ZU_CODE_UPGRADE_FINISH, ZU_CODE_UPDATE_RATE, ZU_CODE_LOG_START};
    // The position in codes must match the case number in the switch below, or the replies would
    // carry another command's code.
    const uint8_t which = data[0] % sizeof codes;
    // Gives 1 to 50 ticks. Zero is left out because it means send only, with no wait for a reply.
    const uint16_t timeout = static_cast<uint16_t>(1 + data[1] % 50);
    const std::vector<ServoFrame> stream = framesFrom(data + 2, data + size, codes[which]);

    ServoBus bus{};
    bus.hookCapacity = 2;
    bus.listenCapacity = 1;
    check(ZuGripper_BusInit(&bus, sendAccept, reinterpret_cast<uint16_t*>(&tick), Modulus) == 0);

    std::atomic<bool> done{false};
    std::thread responder([&] {
        size_t next = 0;
        while (!done) {
            // Holds the next frame back until a hook is armed, so the stream is not used up
            // between the steps of a multi-frame command.
            if (!hookArmed(bus)) continue;
            if (next < stream.size()) {
                ZuCanServoLibRcvMsg(&bus, &stream[next++]);
            } else {
                // Runs the clock out; again on the next pass if the wait read its start tick after this.
                tick.store(static_cast<uint16_t>((tick.load() + Modulus - 1) % Modulus));
                std::this_thread::yield();
            }
        }
    });

    ResultCode rc = 0;
    switch (which) {
    case 0: {
        Guarded<64> version;
        rc = ZuFunc_GetVersion(&bus, Device, version.out, timeout);
        check(version.intact());
        break;
    }
    case 1: {
        Guarded<36> sn;
        rc = ZuFunc_GetSNCode(&bus, Device, sn.out, timeout);
        check(sn.intact());
        break;
    }
    case 2: {
        const uint8_t sn[36] = {1, 2, 3};
        rc = ZuFunc_SetSNCode(&bus, Device, sn, timeout);
        break;
    }
    case 3: {
        Guarded<2> word;
        Guarded<1> limit, state;
        // Replaces the 0xEE fill with fixed start values; with both bytes equal, the word is
        // 0x1212 in either byte order.
        std::memset(word.out, 0x12, 2);
        limit.out[0] = 48;
        rc = ZuFunc_StartUpgrade(&bus, Device, 0x123456, reinterpret_cast<uint16_t*>(word.out), limit.out, state.out,
                                 timeout);
        check(word.intact() && limit.intact() && state.intact());
        break;
    }
    case 4: {
        Guarded<4> bytes;
        rc = ZuFunc_ReadLogData(&bus, Device, 0x120, bytes.out, 4, timeout);
        check(bytes.intact());
        break;
    }
    case 5: {
        Guarded<2> value;
        rc = ZuGripper_GetEncoderNow(&bus, Device, reinterpret_cast<uint16_t*>(value.out), timeout);
        check(value.intact());
        break;
    }
    case 6: {
        const MotionCommand command{1, 100, 50, 10};
        Guarded<sizeof(MotionStatus)> status;
        rc = ZuGripper_MotionControl(&bus, Device, &command, reinterpret_cast<MotionStatus*>(status.out), timeout);
        check(status.intact());
        break;
    }
    case 7: {
        Guarded<4> word;
        rc = ZuParam_SetID(&bus, Device, 9, reinterpret_cast<uint32_t*>(word.out), timeout);
        check(word.intact());
        break;
    }
    case 8: {
        Guarded<4> value, status;
        rc = ZuFunc_FinishUpgrade(&bus, Device, reinterpret_cast<uint32_t*>(value.out), reinterpret_cast<uint32_t*>(status.out),
                                  timeout);
        check(value.intact() && status.intact());
        break;
    }
    case 9: {
        Guarded<64> copy;
        rc = ZuParam_SetUpateRate(&bus, Device, 100, copy.out, timeout);
        check(copy.intact());
        break;
    }
    case 10: {
        Guarded<1> limit, state;
        Guarded<4> total;
        limit.out[0] = 32;
        rc = ZuFunc_StartLogUpload(&bus, Device, 0, limit.out, reinterpret_cast<uint32_t*>(total.out), state.out, timeout);
        check(limit.intact() && state.intact() && total.intact());
        break;
    }
    }
    check(documented(rc));
    // Must come before the join, as the responder loops until it sees done.
    done = true;
    responder.join();
    // Whatever the result, the command must have given back its hooks. The responder has ended by
    // now, so a plain read is enough.
    for (uint16_t i = 0; i < bus.hookCapacity; ++i) check(bus.hooks[i].inUse == 0);
    ZuGripper_BusDeInit(&bus);
    return 0;
}
