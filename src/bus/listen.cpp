// SPDX-License-Identifier: Apache-2.0
// Listeners: standing matches for frames no command waits for, and consistent snapshots of them.
#include "bus/command.hpp"
#include "bus/slots.hpp"

namespace zu {

namespace {

constexpr size_t StatusWords = sizeof(MotionStatus) / sizeof(uint32_t);
static_assert(StatusWords * sizeof(uint32_t) == sizeof(MotionStatus), "the status travels in whole words");

// The listener callbacks running on this thread, innermost first: one entry per call, on the
// stack of the receive entry that runs it. A callback may feed another bus, whose listener's
// callback then runs inside it; DeleteListen of any listener whose callback runs below it on this
// thread must not wait for that callback to return.
struct RunningCallback {
    const ServoBus* bus;
    uint16_t slot;
    const RunningCallback* outer;
};
thread_local const RunningCallback* runningCallbacks = nullptr;

bool runsOnThisThread(const ServoBus* bus, uint16_t slot) {
    for (const RunningCallback* c = runningCallbacks; c != nullptr; c = c->outer) {
        if (c->bus == bus && c->slot == slot) return true;
    }
    return false;
}

// A listener's ttl as a snapshot shows it: the public count once the receive path counts for the
// listener's generation, 255 before (AddListen's own value).
uint8_t ttlOf(uint32_t counted, uint32_t generation, uint8_t ttl) {
    return listenGeneration(counted) == generation ? ttl : 255;
}

// Opens and closes a change of what a snapshot shows. The caller owns the slot through its phase,
// so no two writers meet here.
class Change {
public:
    explicit Change(ListenCore& core) : core_(core), seq_(core.seq.load(std::memory_order_relaxed)) {
        core_.seq.store(seq_ + 1, std::memory_order_relaxed);
    }
    ~Change() { core_.seq.store(seq_ + 2, std::memory_order_release); }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

private:
    ListenCore& core_;
    uint32_t seq_;
};

// The stores inside a change are releases, so that a reader that sees one of them also sees the
// odd sequence value stored before it.
void publishStatus(ListenCore& core, ListenSlot& slot, const MotionStatus& status) {
    uint32_t words[StatusWords];
    std::memcpy(words, &status, sizeof words);
    for (size_t i = 0; i < StatusWords; ++i) core.status[i].store(words[i], std::memory_order_release);
    std::memcpy(&slot.status, &status, sizeof status);
}

// The slow path of the scan for a word other than the one last seen (see slots.hpp): loads it
// again with acquire (it orders what AddListen published before activating the slot), takes the
// receive path's copies of the identifier and code when the generation is new (the count starts at
// 255), and records the word as last seen. Returns the word, or NeverSeen when the slot is not
// active.
uint32_t lookAgain(const ListenTable& t, uint16_t j) {
    if (t.seen[j] != NeverSeen) t.seen[j] = NeverSeen;  // see the hooks' lookAgain
    const uint32_t w = t.words[j].load(std::memory_order_acquire);
    if (phaseOf(w) != ListenActive) return NeverSeen;
    if (((w ^ t.gens[j].load(std::memory_order_relaxed)) >> 8) != 0) {
        t.ids[j] = t.cores[j].id.load(std::memory_order_relaxed);
        t.codes[j] = t.cores[j].code.load(std::memory_order_relaxed);
        t.gens[j].store(listenWord(listenGeneration(w), 0), std::memory_order_relaxed);
    }
    t.seen[j] = w;
    return w;
}

// One less while above 0; it stays at 0. (The slot is passed as it is: a byte store may alias
// anything, so a table read through memory would be read again after every store.)
inline void ageListener(ListenSlot& slot) {
    const uint8_t ttl = atom(slot.ttl).load(std::memory_order_relaxed);
    if (ttl == 0) [[unlikely]] return;
    atom(slot.ttl).store(static_cast<uint8_t>(ttl - 1u), std::memory_order_relaxed);
}

// Frees a slot its caller holds Deleting.
void freeListener(ListenCore& core, ListenSlot& slot, uint32_t generation) {
    {
        Change change(core);
        core.callback.store(nullptr, std::memory_order_release);
        atom(slot.callback).store(nullptr, std::memory_order_relaxed);
        atom(slot.inUse).store(0, std::memory_order_relaxed);
    }
    core.word.store(listenWord(generation, ListenFree), std::memory_order_release);
}

// Slot j took the frame: update it, call back, and give the slot back (or free it when
// DeleteListen asked for that meanwhile).
void deliverToListener(ServoBus* bus, uint16_t j, uint32_t w, const ServoFrame& frame) {
    ListenCore& core = listenCores(bus)[j];
    ListenSlot& slot = bus->listens[j];
    const uint32_t generation = listenGeneration(w);
    const uint32_t busy = listenWord(generation, ListenBusy);
    {
        Change change(core);
        atom(slot.ttl).store(255, std::memory_order_relaxed);
        std::memcpy(core.storage.load(std::memory_order_relaxed), &frame, sizeof frame);
        // Motor-information frames (0xA0) are kept in the frame storage but not decoded into status.
        MotionStatus status{};
        if (frame.data[0] != ZU_CODE_MOTOR_INFO && DecodeMotionStatus(frame, &status) == Ok) publishStatus(core, slot, status);
    }
    const ListenCallbackFn callback = core.callback.load(std::memory_order_relaxed);
    // A DeleteListen that came in meanwhile has marked the slot Doomed: no callback starts then.
    if (callback != nullptr && core.word.load(std::memory_order_acquire) == busy) {
        const RunningCallback running{bus, j, runningCallbacks};
        runningCallbacks = &running;
        callback(frame, &slot);
        runningCallbacks = running.outer;
    }
    uint32_t expected = busy;
    if (!core.word.compare_exchange_strong(expected, listenWord(generation, ListenActive), std::memory_order_release,
                                           std::memory_order_acquire)) {
        // Doomed: no longer active for a snapshot before the change that clears it.
        core.word.store(listenWord(generation, ListenDeleting), std::memory_order_relaxed);
        freeListener(core, slot, generation);
    }
}

}  // namespace

Scan DispatchListeners(ServoBus* bus, const ServoFrame& frame) {
    if (bus->listens == nullptr || bus->listenCapacity == 0) return Scan{};
    const ListenTable t = listenTable(bus);
    std::atomic<uint32_t>* const words = t.words;
    const uint32_t* const seen = t.seen;
    const uint32_t* const ids = t.ids;
    const uint8_t* const codes = t.codes;
    ListenSlot* const slots = t.slots;
    const uint16_t capacity = t.capacity;
    const uint32_t id = frame.id;
    const uint8_t code = frame.data[0];
    bool stored = false;
    for (uint16_t j = 0; j < capacity; ++j) {
        uint32_t w = words[j].load(std::memory_order_relaxed);
        if (w != seen[j]) [[unlikely]] {
            if (phaseOf(w) != ListenActive || (w = lookAgain(t, j)) == NeverSeen) continue;
        }
        if (id != ids[j] || code != codes[j]) [[likely]] {
            ageListener(slots[j]);
            stored = true;
            continue;
        }
        // Deleted since it was loaded: the slot is no one's now, and the frame goes on.
        if (!words[j].compare_exchange_strong(w, listenWord(listenGeneration(w), ListenBusy), std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
            continue;
        }
        deliverToListener(bus, j, w, frame);
        // Every other active listener ages by one.
        for (uint16_t k = static_cast<uint16_t>(j + 1); k < capacity; ++k) {
            uint32_t other = words[k].load(std::memory_order_relaxed);
            if (other != seen[k] && (phaseOf(other) != ListenActive || lookAgain(t, k) == NeverSeen)) continue;
            ageListener(slots[k]);
            stored = true;
        }
        return Scan{true, stored, capacity, nullptr, words, t.gens};
    }
    return Scan{false, stored, capacity, nullptr, words, t.gens};
}

}  // namespace zu

ZU_EXPORT int32_t ZU_CALL ZuGripper_AddListen(ServoBus* bus, ServoFrame* frame, ListenCallbackFn callback) {
    // The receive path reads through the frame pointer of every active slot: never arm a null one.
    if (bus == nullptr || frame == nullptr || bus->listens == nullptr) return -1;
    zu::ListenCore* cores = zu::listenCores(bus);
    for (uint16_t j = 0; j < bus->listenCapacity; ++j) {
        zu::ListenCore& core = cores[j];
        uint32_t w = core.word.load(std::memory_order_acquire);
        if (zu::phaseOf(w) != zu::ListenFree) continue;
        const uint32_t generation = zu::nextGeneration(zu::listenGeneration(w), zu::listenGeneration(core.gen.load(std::memory_order_relaxed)),
                                                       zu::ListenGenerationBits);
        // Sequentially consistent, as the ttl store below: see SettleMirrors.
        if (!core.word.compare_exchange_strong(w, zu::listenWord(generation, zu::ListenAdding), std::memory_order_seq_cst,
                                               std::memory_order_relaxed)) {
            continue;
        }
        ListenSlot& slot = bus->listens[j];
        {
            zu::Change change(core);
            core.id.store(frame->id, std::memory_order_release);
            core.code.store(frame->data[0], std::memory_order_release);
            core.storage.store(frame, std::memory_order_release);
            core.callback.store(callback, std::memory_order_release);
            zu::atom(slot.ttl).store(255, std::memory_order_seq_cst);
            zu::atom(slot.callback).store(callback, std::memory_order_relaxed);
            zu::atom(slot.frame).store(frame, std::memory_order_relaxed);
            zu::atom(slot.inUse).store(1, std::memory_order_relaxed);
        }
        core.word.store(zu::listenWord(generation, zu::ListenActive), std::memory_order_release);
        return j;
    }
    return -1;
}

ZU_EXPORT int32_t ZU_CALL ZuGripper_DeleteListen(ServoBus* bus, ServoFrame* frame) {
    if (bus == nullptr || bus->listens == nullptr) return -1;
    zu::ListenCore* cores = zu::listenCores(bus);
    for (uint16_t j = 0; j < bus->listenCapacity; ++j) {
        zu::ListenCore& core = cores[j];
        for (;;) {
            uint32_t w = core.word.load(std::memory_order_acquire);
            const uint32_t phase = zu::phaseOf(w);
            if ((phase != zu::ListenActive && phase != zu::ListenBusy) ||
                core.storage.load(std::memory_order_relaxed) != frame) {
                break;
            }
            const uint32_t generation = zu::listenGeneration(w);
            if (phase == zu::ListenActive) {
                if (!core.word.compare_exchange_strong(w, zu::listenWord(generation, zu::ListenDeleting),
                                                       std::memory_order_acquire, std::memory_order_relaxed)) {
                    continue;
                }
                zu::freeListener(core, bus->listens[j], generation);
                return 0;
            }
            // The receive path is updating the slot or running its callback: it frees the slot
            // when the callback returns.
            const uint32_t doomed = zu::listenWord(generation, zu::ListenDoomed);
            if (!core.word.compare_exchange_strong(w, doomed, std::memory_order_acq_rel, std::memory_order_relaxed)) continue;
            // From inside the callback itself, or from a callback it led to on another bus: it
            // returns before the slot can be freed.
            if (zu::runsOnThisThread(bus, j)) return 0;
            zu::Backoff backoff;
            for (;;) {
                const uint32_t now = core.word.load(std::memory_order_acquire);
                if (zu::listenGeneration(now) != generation || zu::phaseOf(now) == zu::ListenFree) return 0;
                backoff.pause();
            }
        }
    }
    return -1;
}

ZU_EXPORT uint8_t ZU_CALL ZuGripper_GetUpdateInfo(ServoBus* bus, uint8_t deviceId, ListenSlot* out) {
    if (bus == nullptr || out == nullptr) return 255;
    if (bus->listens == nullptr) return 1;
    zu::ListenCore* cores = zu::listenCores(bus);
    for (uint16_t j = 0; j < bus->listenCapacity; ++j) {
        zu::ListenCore& core = cores[j];
        zu::Backoff backoff;
        for (;;) {
            const uint32_t before = core.seq.load(std::memory_order_acquire);
            if (before & 1u) {
                backoff.pause();  // a change is under way
                continue;
            }
            // Acquire loads from here on: none of them, nor the closing load of seq, moves before
            // the loads that come before it.
            const uint32_t w = core.word.load(std::memory_order_acquire);
            const uint32_t phase = zu::phaseOf(w);
            const bool active = phase == zu::ListenActive || phase == zu::ListenBusy || phase == zu::ListenDoomed;
            const uint32_t id = core.id.load(std::memory_order_acquire);
            ListenSlot snapshot{};
            if (active && id == deviceId) {
                snapshot.inUse = 1;
                snapshot.ttl = zu::ttlOf(core.gen.load(std::memory_order_acquire), zu::listenGeneration(w),
                                         zu::atom(bus->listens[j].ttl).load(std::memory_order_acquire));
                snapshot.frame = core.storage.load(std::memory_order_acquire);
                snapshot.callback = core.callback.load(std::memory_order_acquire);
                uint32_t words[zu::StatusWords] = {};
                for (size_t i = 0; i < zu::StatusWords; ++i) words[i] = core.status[i].load(std::memory_order_acquire);
                std::memcpy(&snapshot.status, words, sizeof words);
                std::memcpy(snapshot.spare, bus->listens[j].spare, sizeof snapshot.spare);
            }
            if (core.seq.load(std::memory_order_relaxed) != before) continue;  // a change overlapped: read again
            if (!active || id != deviceId) break;
            *out = snapshot;
            return 0;
        }
    }
    return 1;
}
