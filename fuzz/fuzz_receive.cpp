// SPDX-License-Identifier: Apache-2.0
// Arbitrary sequences of received frames (any len 0..255, any id, any code) against a bus with
// hooks and listeners armed, with add and delete calls interleaved. After every step the tables
// must obey their rules, and storage of a frame the receive entry dropped must be untouched.
#include <ZuGripperLib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint16_t HookCapacity = 6;
constexpr uint16_t ListenCapacity = 5;
constexpr int Storages = 8;

struct Guarded {
    uint8_t front[16];
    ServoFrame frame;
    uint8_t back[16];
};

int8_t ZU_CALL sendNothing(ServoFrame) { return 0; }

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ >= end_; }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    uint32_t id() {
        // Mostly identifiers the tables arm, sometimes any 32-bit value.
        const uint8_t pick = byte();
        if (pick < 200) return (pick & 1 ? 0x100u : 0u) + (pick >> 1 & 7) + (pick >= 192 ? ZU_ANY_ID - 0x100 : 0);
        return uint32_t{byte()} | uint32_t{byte()} << 8 | uint32_t{byte()} << 16 | uint32_t{byte()} << 24;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

void check(bool ok) {
    if (!ok) std::abort();
}

void checkGuards(const Guarded* storage) {
    for (int s = 0; s < Storages; ++s) {
        for (uint8_t b : storage[s].front) check(b == 0xEE);
        for (uint8_t b : storage[s].back) check(b == 0xEE);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint16_t tick = 0;
    ServoBus bus{};
    bus.hookCapacity = HookCapacity;
    bus.listenCapacity = ListenCapacity;
    check(ZuGripper_BusInit(&bus, sendNothing, &tick, 1000) == 0);
    Guarded storage[Storages];
    std::memset(storage, 0xEE, sizeof storage);
    for (Guarded& g : storage) std::memset(&g.frame, 0, sizeof g.frame);

    Input in(data, size);
    while (!in.empty()) {
        const uint8_t op = in.byte();
        Guarded& g = storage[in.byte() % Storages];
        switch (op % 6) {
        case 0:
        case 1: {  // a received frame
            ServoFrame f{};
            f.id = in.id();
            f.len = in.byte();
            f.data[0] = static_cast<uint8_t>(0xA0 + in.byte() % 0x54);
            for (int i = 1; i < 64 && i < f.len && !in.empty(); ++i) f.data[i] = in.byte();
            Guarded before[Storages];
            std::memcpy(before, storage, sizeof storage);
            const ResultCode rc = ZuCanServoLibRcvMsg(&bus, &f);
            if (f.len > 64) {
                check(rc == ZU_RESULT_MALFORMED);
                check(std::memcmp(before, storage, sizeof storage) == 0);
            } else {
                check(rc == ZU_RESULT_OK);
            }
            break;
        }
        case 2:
            g.frame.id = in.id();
            g.frame.data[0] = static_cast<uint8_t>(0xA0 + in.byte() % 0x54);
            ZuGripper_AddHook(&bus, &g.frame, nullptr);
            break;
        case 3: ZuGripper_DeleteHook(&bus, &g.frame); break;
        case 4:
            if (in.byte() & 1) {
                ZuGripper_DeleteListen(&bus, &g.frame);
            } else {
                g.frame.id = in.id();
                g.frame.data[0] = static_cast<uint8_t>(0xA0 + in.byte() % 0x54);
                ZuGripper_AddListen(&bus, &g.frame, nullptr);
            }
            break;
        case 5: {
            ListenSlot out;
            const uint8_t rc = ZuGripper_GetUpdateInfo(&bus, in.byte(), &out);
            check(rc == 0 || rc == 1);
            if (rc == 0) check(out.inUse == 1 && out.frame != nullptr);
            break;
        }
        }
        // The tables' rules: every slot free or armed, armed slots point at caller storage and
        // still have life left; no frame landed outside the storage it was given.
        for (uint16_t i = 0; i < bus.hookCapacity; ++i) {
            const HookSlot& h = bus.hooks[i];
            check(h.inUse == 0 || h.inUse == 1);
            if (h.inUse == 1) check(h.ttl > 0 && h.frame != nullptr);
        }
        for (uint16_t j = 0; j < bus.listenCapacity; ++j) {
            const ListenSlot& l = bus.listens[j];
            check(l.inUse == 0 || l.inUse == 1);
            if (l.inUse == 1) check(l.frame != nullptr);
            for (uint8_t b : l.spare) check(b == 0);
        }
        for (const Guarded& s : storage) check(s.frame.len <= 64);
        checkGuards(storage);
    }
    ZuGripper_BusDeInit(&bus);
    return 0;
}
