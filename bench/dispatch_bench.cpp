// SPDX-License-Identifier: Apache-2.0
// BM_Dispatch: the receive entry's cost per frame, by the size of the hook and listen tables and by
// where the frame is taken.
//
//   path:first     the frame completes hook 0: nothing else is looked at
//   path:lasthook  the frame completes the last hook: every other hook is compared and aged
//   path:last      the frame is taken by the last slot it reaches: the last listener (every hook and
//                  every other listener compared and aged first), or the last hook when there are no
//                  listeners
//   path:none      nothing takes it: one full pass over both tables
//
// Every slot is armed or active. A hook is one-shot and ages by one per frame it is compared with,
// so the tables are set up afresh between batches, outside the timed region: a path that does not
// complete a hook runs a batch of 250 frames on one bus (no armed hook's ttl, 255 when armed, reaches
// 0), a path that completes one sends one frame to each of 16 buses and then re-arms the freed hook
// of each. Only the batches are timed (batch_clock.hpp), so Time is ns per frame.
#include "batch_clock.hpp"
#include "benches.hpp"

#include <ZuGripperLib.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zubench {

namespace {

constexpr uint16_t Modulus = 1000;
constexpr uint8_t HookCode = ZU_CODE_ENCODER_NOW;  // hooks wait for replies of command exports
constexpr uint8_t ListenCode = ZU_CODE_MOTION;     // listeners take the periodic status frames
constexpr int FramesBetweenSetUps = 250;           // below the 255 frames that age an armed hook out
constexpr int BusesPerBatch = 16;

int8_t ZU_CALL discard(ServoFrame) { return 0; }

// Slot k waits for device k + 1: device 0 answers from 0x100, which is ZU_ANY_ID, and a hook on it
// would take every frame with its code.
uint32_t replyId(int slot) { return ZU_REPLY_ID_OFFSET + 1u + static_cast<uint32_t>(slot); }

ServoFrame makeFrame(uint32_t id, uint8_t code, uint8_t len) {
    ServoFrame f{};
    f.id = id;
    f.len = len;
    f.data[0] = code;
    for (uint8_t i = 1; i < len && i < ZU_FRAME_DATA_SIZE; ++i) f.data[i] = static_cast<uint8_t>(0x10 + i);
    return f;
}

bool sameFrame(const ServoFrame& a, const ServoFrame& b) {
    return a.id == b.id && a.len == b.len && std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

// Hook i waits for a reply of one device, listener j takes the status frames of one. Hooks and
// listeners differ in code, so a listener's frame passes every hook without completing one.
class ArmedBus {
public:
    ArmedBus(uint16_t hooks, uint16_t listens) : hookStore_(hooks), listenStore_(listens) {
        for (uint16_t i = 0; i < hooks; ++i) hookStore_[i] = makeFrame(replyId(i), HookCode, 1);
        for (uint16_t j = 0; j < listens; ++j) listenStore_[j] = makeFrame(replyId(j), ListenCode, 1);
        bus_.hookCapacity = hooks;
        bus_.listenCapacity = listens;
    }
    ~ArmedBus() { ZuGripper_BusDeInit(&bus_); }
    ArmedBus(const ArmedBus&) = delete;
    ArmedBus& operator=(const ArmedBus&) = delete;

    // Clears both tables (their allocations are reused) and arms every slot: every ttl is 255.
    bool setUp() {
        if (ZuGripper_BusInit(&bus_, discard, &tick_, Modulus) != ZU_RESULT_OK) return false;
        for (size_t i = 0; i < hookStore_.size(); ++i) {
            if (ZuGripper_AddHook(&bus_, &hookStore_[i], nullptr) != static_cast<int32_t>(i)) return false;
        }
        for (size_t j = 0; j < listenStore_.size(); ++j) {
            if (ZuGripper_AddListen(&bus_, &listenStore_[j], nullptr) != static_cast<int32_t>(j)) return false;
        }
        return true;
    }

    // Re-arms hook i after a frame completed it. It is the only free slot, so it lands at i again;
    // any other index means the frame did not complete hook i.
    bool rearm(uint16_t i) { return ZuGripper_AddHook(&bus_, &hookStore_[i], nullptr) == i; }

    ServoBus* bus() { return &bus_; }
    const ServoFrame& hookStorage(size_t i) const { return hookStore_[i]; }
    const ServoFrame& listenStorage(size_t j) const { return listenStore_[j]; }

private:
    ServoBus bus_{};
    uint16_t tick_ = 0;
    std::vector<ServoFrame> hookStore_;
    std::vector<ServoFrame> listenStore_;
};

enum class Path { First, LastHook, Last, None };

const char* pathName(Path p) {
    switch (p) {
    case Path::First: return "first";
    case Path::LastHook: return "lasthook";
    case Path::Last: return "last";
    case Path::None: return "none";
    }
    return "?";
}

struct Plan {
    ServoFrame frame;
    bool completesHook;     // the frame frees a hook, which must be re-armed after each frame
    uint16_t hook;          // the hook it completes
    bool reachesListener;   // the frame is taken by listener `listener`
    uint16_t listener;
};

Plan planFor(uint16_t hooks, uint16_t listens, Path path) {
    const uint16_t lastHook = static_cast<uint16_t>(hooks - 1);
    const ServoFrame reply0 = makeFrame(replyId(0), HookCode, 4);
    const ServoFrame replyLast = makeFrame(replyId(lastHook), HookCode, 4);
    switch (path) {
    case Path::First: return {reply0, true, 0, false, 0};
    case Path::LastHook: return {replyLast, true, lastHook, false, 0};
    case Path::Last:
        if (listens == 0) return {replyLast, true, lastHook, false, 0};
        return {makeFrame(replyId(listens - 1), ListenCode, 24), false, 0, true, static_cast<uint16_t>(listens - 1)};
    case Path::None: break;
    }
    return {makeFrame(0x7FF, 0x01, 8), false, 0, false, 0};
}

// What one frame of the plan must do to a freshly set-up bus: checked once before timing, so the
// figures measure the path they are named after.
bool frameFollowsPlan(ArmedBus& armed, uint16_t hooks, uint16_t listens, const Plan& plan) {
    if (!armed.setUp() || ZuCanServoLibRcvMsg(armed.bus(), &plan.frame) != ZU_RESULT_OK) return false;
    const ServoBus& bus = *armed.bus();
    for (uint16_t i = 0; i < hooks; ++i) {
        const HookSlot& slot = bus.hooks[i];
        if (plan.completesHook && i == plan.hook) {
            if (slot.inUse != 0 || !sameFrame(armed.hookStorage(i), plan.frame)) return false;
        } else {
            // Compared and aged when it lies before the taking slot, untouched after it.
            const bool compared = !plan.completesHook || i < plan.hook;
            if (slot.inUse != 1 || slot.ttl != (compared ? 254 : 255)) return false;
        }
    }
    for (uint16_t j = 0; j < listens; ++j) {
        const ListenSlot& slot = bus.listens[j];
        const bool taken = plan.reachesListener && j == plan.listener;
        const bool compared = !plan.completesHook && !taken;
        if (slot.inUse != 1 || slot.ttl != (taken ? 255 : compared ? 254 : 255)) return false;
        if (taken && !sameFrame(armed.listenStorage(j), plan.frame)) return false;
    }
    return armed.setUp();
}

void BM_Dispatch(benchmark::State& state, uint16_t hooks, uint16_t listens, Path path) {
    const Plan plan = planFor(hooks, listens, path);
    const int busCount = plan.completesHook ? BusesPerBatch : 1;
    std::vector<std::unique_ptr<ArmedBus>> buses;
    for (int b = 0; b < busCount; ++b) buses.push_back(std::make_unique<ArmedBus>(hooks, listens));

    if (!frameFollowsPlan(*buses[0], hooks, listens, plan)) {
        state.SkipWithError("the frame does not take the path the benchmark is named after");
        return;
    }
    for (auto& b : buses) {
        if (!b->setUp()) {
            state.SkipWithError("bus set-up failed");
            return;
        }
    }

    // The bus each frame of a batch goes to, and how many batches fit between two set-ups.
    const int batchSize = plan.completesHook ? busCount : FramesBetweenSetUps;
    std::vector<ServoBus*> target(static_cast<size_t>(batchSize));
    for (int k = 0; k < batchSize; ++k) target[static_cast<size_t>(k)] = buses[static_cast<size_t>(k % busCount)]->bus();
    const int batchesBetweenSetUps = plan.completesHook ? FramesBetweenSetUps : 1;
    const ServoFrame frame = plan.frame;

    BatchClock clock;
    int inBatch = 0;
    int batches = 0;
    bool rearmed = true;
    for (auto _ : state) {
        if (inBatch == 0) clock.start();
        ZuCanServoLibRcvMsg(target[static_cast<size_t>(inBatch)], &frame);
        if (++inBatch < batchSize) continue;
        clock.stop(state, batchSize);
        inBatch = 0;
        if (++batches == batchesBetweenSetUps) {
            batches = 0;
            for (auto& b : buses) rearmed &= b->setUp();
        } else {
            for (auto& b : buses) rearmed &= b->rearm(plan.hook);
        }
    }
    if (inBatch != 0) clock.stop(state, inBatch);
    clock.report(state);
    if (!rearmed) state.SkipWithError("a hook was not completed where the plan says");

    state.SetItemsProcessed(state.iterations());
    state.counters["hook_compares"] = plan.completesHook ? plan.hook + 1 : hooks;
    state.counters["listen_compares"] = plan.completesHook ? 0 : plan.reachesListener ? plan.listener + 1 : listens;
}

// The floor of a full scan: what no scan that keeps the public records exact can leave out. Every
// armed hook and active listener a frame passes gets its ttl byte written (HookSlot and ListenSlot
// arrays, 24- and 96-byte strides), and with fence:1 one full fence follows, the one the receive
// entry needs to check that none of those stores landed on a slot's next owner. Loads of the
// current values and the loop are included; nothing else is.
void BM_ScanFloor(benchmark::State& state, uint16_t hooks, uint16_t listens, bool fence) {
    std::vector<HookSlot> hookSlots(hooks);
    std::vector<ListenSlot> listenSlots(listens);
    for (auto& h : hookSlots) h.ttl = 255;
    for (auto& l : listenSlots) l.ttl = 255;
    BatchClock clock;
    int inBatch = 0;
    for (auto _ : state) {
        if (inBatch == 0) clock.start();
        for (auto& h : hookSlots) {
            std::atomic_ref<uint8_t> ttl(h.ttl);
            ttl.store(static_cast<uint8_t>(ttl.load(std::memory_order_relaxed) - 1u), std::memory_order_relaxed);
        }
        for (auto& l : listenSlots) {
            std::atomic_ref<uint8_t> ttl(l.ttl);
            ttl.store(static_cast<uint8_t>(ttl.load(std::memory_order_relaxed) - 1u), std::memory_order_relaxed);
        }
        if (fence) std::atomic_thread_fence(std::memory_order_seq_cst);
        if (++inBatch < FramesBetweenSetUps) continue;
        clock.stop(state, inBatch);
        inBatch = 0;
    }
    if (inBatch != 0) clock.stop(state, inBatch);
    clock.report(state);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

void registerDispatch() {
    for (uint16_t hooks : {1, 16, 64}) {
        for (uint16_t listens : {0, 16, 255}) {
            for (Path path : {Path::First, Path::LastHook, Path::Last, Path::None}) {
                // Without listeners the last slot a frame reaches is the last hook.
                if (path == Path::LastHook && listens == 0) continue;
                const std::string name = "BM_Dispatch/hooks:" + std::to_string(hooks) + "/listens:" +
                                         std::to_string(listens) + "/path:" + pathName(path);
                withMin(benchmark::RegisterBenchmark(name.c_str(), BM_Dispatch, hooks, listens, path)->UseManualTime());
            }
        }
    }
    for (auto [hooks, listens] : {std::pair<uint16_t, uint16_t>{1, 0}, {16, 16}, {64, 255}}) {
        for (bool fence : {false, true}) {
            const std::string name = "BM_ScanFloor/hooks:" + std::to_string(hooks) + "/listens:" + std::to_string(listens) +
                                     "/fence:" + (fence ? "1" : "0");
            withMin(benchmark::RegisterBenchmark(name.c_str(), BM_ScanFloor, hooks, listens, fence)->UseManualTime());
        }
    }
}

}  // namespace zubench
