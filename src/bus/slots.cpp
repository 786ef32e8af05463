// SPDX-License-Identifier: Apache-2.0
#include "bus/slots.hpp"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace zu {

namespace {

constexpr size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// Bytes of an array of n T, rounded up to whole cache lines.
template <class T>
size_t lines(uint16_t n) {
    return roundUp(size_t{n} * sizeof(T), CacheLine);
}

// The hook allocation, in order: the public slots, the slot entries, the receive path's counted
// generations and last-seen words, one HookCore and one HookRing per slot. Every array starts on a
// cache line and is padded to whole lines.
struct HookLayout {
    size_t entries, gens, seen, cores, rings, total;
    explicit HookLayout(uint16_t n) {
        entries = lines<HookSlot>(n);
        gens = entries + lines<HookEntry>(n);
        seen = gens + lines<std::atomic<uint32_t>>(n);
        cores = seen + lines<uint32_t>(n);
        rings = cores + size_t{n} * sizeof(HookCore);
        total = rings + size_t{n} * sizeof(HookRing);
    }
};

// The listen allocation: the public slots, the slot words, the receive path's ttl counts, its
// last-seen words and its copies of each slot's identifier and code, one ListenCore per slot.
struct ListenLayout {
    size_t words, gens, seen, ids, codes, cores, total;
    explicit ListenLayout(uint16_t n) {
        words = lines<ListenSlot>(n);
        gens = words + lines<std::atomic<uint32_t>>(n);
        seen = gens + lines<std::atomic<uint32_t>>(n);
        ids = seen + lines<uint32_t>(n);
        codes = ids + lines<uint32_t>(n);
        cores = codes + lines<uint8_t>(n);
        total = cores + size_t{n} * sizeof(ListenCore);
    }
};

template <class T>
T* at(void* table, size_t offset) {
    return reinterpret_cast<T*>(static_cast<char*>(table) + offset);
}

}  // namespace

size_t hookAllocationSize(uint16_t capacity) { return HookLayout(capacity).total; }

size_t listenAllocationSize(uint16_t capacity) { return ListenLayout(capacity).total; }

// Inline where the scans and the waits use them: the layout is a few multiplications and sums.
[[gnu::always_inline]] inline HookTable tableOf(const ServoBus* bus) {
    const HookLayout l(bus->hookCapacity);
    void* t = bus->hooks;
    return HookTable{bus->hooks,
                     at<HookEntry>(t, l.entries),
                     at<std::atomic<uint32_t>>(t, l.gens),
                     at<uint32_t>(t, l.seen),
                     at<HookCore>(t, l.cores),
                     at<HookRing>(t, l.rings),
                     bus->hookCapacity};
}

[[gnu::always_inline]] inline ListenTable listenTableOf(const ServoBus* bus) {
    const ListenLayout l(bus->listenCapacity);
    void* t = bus->listens;
    return ListenTable{bus->listens,
                       at<std::atomic<uint32_t>>(t, l.words),
                       at<std::atomic<uint32_t>>(t, l.gens),
                       at<uint32_t>(t, l.seen),
                       at<uint32_t>(t, l.ids),
                       at<uint8_t>(t, l.codes),
                       at<ListenCore>(t, l.cores),
                       bus->listenCapacity};
}

HookTable hookTable(const ServoBus* bus) { return tableOf(bus); }
ListenTable listenTable(const ServoBus* bus) { return listenTableOf(bus); }
HookCore* hookCores(const ServoBus* bus) { return tableOf(bus).cores; }
HookRing* hookRings(const ServoBus* bus) { return tableOf(bus).rings; }
ListenCore* listenCores(const ServoBus* bus) { return listenTableOf(bus).cores; }

void constructHookState(ServoBus* bus) {
    const HookTable t = tableOf(bus);
    for (uint16_t i = 0; i < t.capacity; ++i) {
        new (&t.entries[i]) HookEntry{};
        new (&t.gens[i]) std::atomic<uint32_t>{0};
        t.seen[i] = NeverSeen;
        new (&t.cores[i]) HookCore{t.entries[i]};
        new (&t.rings[i]) HookRing{};
    }
}

void constructListenState(ServoBus* bus) {
    const ListenTable t = listenTableOf(bus);
    for (uint16_t j = 0; j < t.capacity; ++j) {
        new (&t.words[j]) std::atomic<uint32_t>{0};
        new (&t.gens[j]) std::atomic<uint32_t>{0};
        t.seen[j] = NeverSeen;
        new (&t.cores[j]) ListenCore{t.words[j], t.gens[j]};
    }
}

void SetFreeGenerations(ServoBus* bus, uint32_t hookGeneration, uint32_t listenGeneration) {
    HookCore* hooks = tableOf(bus).cores;
    for (uint16_t i = 0; i < bus->hookCapacity; ++i) {
        if (phaseOf(hooks[i].word.load()) == HookFree) hooks[i].word.store(hookWord(hookGeneration, 0, HookFree));
    }
    if (bus->listens == nullptr) return;
    ListenCore* listens = listenCores(bus);
    for (uint16_t j = 0; j < bus->listenCapacity; ++j) {
        if (phaseOf(listens[j].word.load()) == ListenFree) listens[j].word.store(listenWord(listenGeneration, ListenFree));
    }
}

void Backoff::pause() {
    if (rounds_ < 64) {
        ++rounds_;
    } else if (rounds_ < 128) {
        ++rounds_;
        std::this_thread::yield();
    } else {
        // A yield hands the core only to threads of the same priority; a sleep lets a receive
        // thread of lower priority finish what it holds.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// ---- Claiming and releasing ---------------------------------------------------------------------

namespace {

// Takes the first free slot into Claimed. Returns its index (hookCapacity when none) and its new
// generation. The claim is sequentially consistent: see SettleMirrors.
uint16_t claimFree(ServoBus* bus, uint32_t& generation) {
    const HookTable t = tableOf(bus);
    HookCore* cores = t.cores;
    const uint16_t capacity = t.capacity;
    for (uint16_t i = 0; i < capacity; ++i) {
        uint32_t w = cores[i].word.load(std::memory_order_relaxed);
        if (phaseOf(w) != HookFree) continue;
        const uint32_t counted = t.gens[i].load(std::memory_order_relaxed);
        const uint32_t claimed = hookWord(nextGeneration(generationOf(w), generationOf(counted), HookGenerationBits), 0, HookClaimed);
        if (!cores[i].word.compare_exchange_strong(w, claimed, std::memory_order_seq_cst, std::memory_order_relaxed)) {
            continue;
        }
        generation = generationOf(claimed);
        return i;
    }
    return capacity;
}

void publish(ServoBus* bus, uint16_t i, ServoFrame* storage, HookCallbackFn callback, uint8_t room) {
    HookCore& core = tableOf(bus).cores[i];
    HookSlot& slot = bus->hooks[i];
    core.id.store(storage->id, std::memory_order_relaxed);
    core.code.store(storage->data[0], std::memory_order_relaxed);
    core.room.store(room, std::memory_order_relaxed);
    core.storage.store(storage, std::memory_order_relaxed);
    core.callback.store(callback, std::memory_order_relaxed);
    core.consumed.store(0, std::memory_order_relaxed);
    // Sequentially consistent, after the claim: a ttl the receive path stored for the slot's
    // previous owner either lands before this one or is seen and mended by the receive path
    // (SettleMirrors).
    atom(slot.ttl).store(255, std::memory_order_seq_cst);
    atom(slot.callback).store(callback, std::memory_order_relaxed);
    atom(slot.frame).store(storage, std::memory_order_relaxed);
}

// The slot is held (Releasing or Delivering) by the caller: clears the mirror and frees it.
void freeHeld(ServoBus* bus, uint16_t i, uint32_t generation, bool clearCallback) {
    HookSlot& slot = bus->hooks[i];
    if (clearCallback) atom(slot.callback).store(nullptr, std::memory_order_relaxed);
    // Before the word: once it reads free, the next owner writes the mirror.
    atom(slot.inUse).store(0, std::memory_order_relaxed);
    tableOf(bus).cores[i].word.store(hookWord(generation, 0, HookFree), std::memory_order_release);
}

// Takes slot i from Armed or Aged into Releasing while it holds generation; false once it does not.
bool holdForRelease(HookCore& core, uint32_t generation) {
    uint32_t w = core.word.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t phase = phaseOf(w);
        if (generationOf(w) != generation || (phase != HookArmed && phase != HookAged)) return false;
        // Fails only when the receive path counted a frame or aged the slot meanwhile: each retry
        // follows progress of the receive path, never waits for it.
        if (core.word.compare_exchange_weak(w, inPhase(w, HookReleasing), std::memory_order_acquire,
                                            std::memory_order_acquire)) {
            return true;
        }
    }
}

}  // namespace

bool ArmWait(ServoBus* bus, ServoFrame* storage, bool stream, Ticket& ticket) {
    uint32_t generation = 0;
    const uint16_t i = claimFree(bus, generation);
    if (i >= bus->hookCapacity) return false;
    publish(bus, i, storage, nullptr, stream ? RingSize : 1);
    tableOf(bus).cores[i].word.store(hookWord(generation, 0, HookArmed, stream), std::memory_order_release);
    ticket = Ticket{i, generation, 0, stream};
    return true;
}

void ShowArmed(ServoBus* bus, const Ticket& ticket) {
    // After the word: whoever sees the mirror armed may feed the reply at once. A one-shot delivery
    // may have come in between and cleared the mirror already; the word, read after this store in
    // one total order with the delivery's claim and its clearing store, tells: either the clearing
    // store lands after this one, or the word shows the frame and the mirror is cleared here.
    HookSlot& slot = bus->hooks[ticket.index];
    atom(slot.inUse).store(1, std::memory_order_seq_cst);
    if (ticket.stream) return;  // a stream's deliveries leave the mirror armed
    const uint32_t now = tableOf(bus).cores[ticket.index].word.load(std::memory_order_seq_cst);
    if (generationOf(now) == ticket.generation && (countOf(now) != 0 || phaseOf(now) == HookDelivering ||
                                                   phaseOf(now) == HookAbandoned)) {
        atom(slot.inUse).store(0, std::memory_order_relaxed);
    }
}

bool ClaimHook(ServoBus* bus, ServoFrame* storage, bool stream, Ticket& ticket) {
    if (!ArmWait(bus, storage, stream, ticket)) return false;
    ShowArmed(bus, ticket);
    return true;
}

uint16_t ClaimCallerHook(ServoBus* bus, ServoFrame* storage, HookCallbackFn callback) {
    uint32_t generation = 0;
    const uint16_t i = claimFree(bus, generation);
    if (i >= bus->hookCapacity) return i;
    publish(bus, i, storage, callback, 0);
    // Before the word: the receive path clears it when the hook completes, which may be at once.
    atom(bus->hooks[i].inUse).store(1, std::memory_order_relaxed);
    tableOf(bus).cores[i].word.store(hookWord(generation, 0, HookArmed), std::memory_order_release);
    return i;
}

Take TakeFrame(ServoBus* bus, Ticket& ticket, ServoFrame* reply) {
    HookCore& core = tableOf(bus).cores[ticket.index];
    // The one load the outcome is decided from: it orders the ring's contents before the copy.
    const uint32_t w = core.word.load(std::memory_order_acquire);
    const uint32_t phase = phaseOf(w);
    if (generationOf(w) != ticket.generation || (phase != HookArmed && phase != HookAged && phase != HookDelivering)) {
        return Take::Gone;
    }
    if (countOf(w) != (ticket.taken & 0xFFu)) {
        std::memcpy(reply, &tableOf(bus).rings[ticket.index].frames[ticket.taken % RingSize], sizeof *reply);
        ++ticket.taken;
        // A one-shot wait never frees room: a second matching frame goes on to the next taker.
        if (ticket.stream) core.consumed.store(ticket.taken, std::memory_order_release);
        return Take::Frame;
    }
    return phase == HookAged ? Take::Aged : Take::None;
}

void ReleaseTicket(ServoBus* bus, const Ticket& ticket) {
    HookCore& core = tableOf(bus).cores[ticket.index];
    uint32_t w = core.word.load(std::memory_order_acquire);
    while (generationOf(w) == ticket.generation) {
        switch (phaseOf(w)) {
        case HookArmed:
        case HookAged:
            if (!core.word.compare_exchange_weak(w, inPhase(w, HookReleasing),
                                                 std::memory_order_acquire, std::memory_order_acquire)) {
                continue;
            }
            freeHeld(bus, ticket.index, ticket.generation, true);
            return;
        case HookDelivering:
            // The receive path holds the slot for a moment: it frees it once its copy is done.
            if (!core.word.compare_exchange_weak(w, inPhase(w, HookAbandoned),
                                                 std::memory_order_acquire, std::memory_order_acquire)) {
                continue;
            }
            return;
        default: return;  // deleted by the caller
        }
    }
}

bool ReleaseHook(ServoBus* bus, const ServoFrame* storage) {
    HookCore* cores = tableOf(bus).cores;
    for (uint16_t i = 0; i < bus->hookCapacity; ++i) {
        HookCore& core = cores[i];
        Backoff backoff;
        for (;;) {
            const uint32_t w = core.word.load(std::memory_order_acquire);
            const uint32_t phase = phaseOf(w);
            if (core.storage.load(std::memory_order_relaxed) != storage) break;
            if (phase == HookDelivering) {
                // A frame is being copied into storage (never while a callback runs): the copy ends
                // in a few stores, and the slot is free afterwards.
                backoff.pause();
                continue;
            }
            if (phase != HookArmed && phase != HookAged) break;
            // The storage was read after the word: if the slot has been claimed again since, the
            // generation makes the release fail and the slot is looked at again.
            if (!holdForRelease(core, generationOf(w))) continue;
            freeHeld(bus, i, generationOf(w), true);
            return true;
        }
    }
    return false;
}

// ---- The receive path's pass over the hook table ----------------------------------------------

namespace {

// The generation bits of a hook word, in place.
constexpr uint32_t GenerationBits = ~0xFFFu;

// A caller hook: copy into its storage, free it, then call back.
bool deliverToCallerHook(ServoBus* bus, uint16_t i, uint32_t w, const ServoFrame& frame) {
    HookCore& core = tableOf(bus).cores[i];
    if (!core.word.compare_exchange_strong(w, inPhase(w, HookDelivering), std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
        return false;  // deleted meanwhile
    }
    std::memcpy(core.storage.load(std::memory_order_relaxed), &frame, sizeof frame);
    const HookCallbackFn callback = core.callback.load(std::memory_order_relaxed);
    freeHeld(bus, i, generationOf(w), false);
    if (callback != nullptr) callback(frame, &bus->hooks[i]);
    return true;
}

// A wait: the frame goes into the slot's ring and the CAS that counts it publishes it. A one-shot
// wait is held Delivering meanwhile, so that the mirror shows it complete before its owner can
// free it.
bool deliverToWait(ServoBus* bus, uint16_t i, uint32_t w, const ServoFrame& frame) {
    HookCore& core = tableOf(bus).cores[i];
    ServoFrame& landing = tableOf(bus).rings[i].frames[countOf(w) % RingSize];
    if (!isStream(w)) {
        const uint32_t held = inPhase(w, HookDelivering);
        if (!core.word.compare_exchange_strong(w, held, std::memory_order_seq_cst, std::memory_order_relaxed)) {
            return false;  // released meanwhile
        }
        std::memcpy(&landing, &frame, sizeof frame);
        // Sequentially consistent, as the claim above: see ClaimHook.
        atom(bus->hooks[i].inUse).store(0, std::memory_order_seq_cst);
        uint32_t expected = held;
        if (!core.word.compare_exchange_strong(expected, counted(w), std::memory_order_release, std::memory_order_relaxed)) {
            // Abandoned by a waiter that gave up: the slot is free again.
            core.word.store(hookWord(generationOf(w), 0, HookFree), std::memory_order_release);
        }
        return true;
    }
    std::memcpy(&landing, &frame, sizeof frame);
    if (!core.word.compare_exchange_strong(w, counted(w), std::memory_order_release, std::memory_order_relaxed)) {
        return false;  // released meanwhile: the frame is no one's here
    }
    // A stream starts its ttl again with every frame it takes.
    atom(bus->hooks[i].ttl).store(255, std::memory_order_relaxed);
    return true;
}

// The slot has aged out: a wait's owner sees Aged and frees its slot itself; a caller hook has no
// one waiting and is freed here.
void ageOut(ServoBus* bus, uint16_t i, uint32_t w, bool callerHook) {
    HookCore& core = tableOf(bus).cores[i];
    if (!callerHook) {
        core.word.compare_exchange_strong(w, inPhase(w, HookAged), std::memory_order_release, std::memory_order_relaxed);
    } else if (core.word.compare_exchange_strong(w, inPhase(w, HookDelivering), std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
        freeHeld(bus, i, generationOf(w), false);
    }
}

// The slow path of the scan for a word other than the one last seen: loads it again with acquire
// (it orders what the owner published before arming), records the generation as counted when it is
// new (its count, the public ttl, starts at the owner's 255), and records the word as last seen
// when the frames after this one may take the fast path. Returns the word, or
// NeverSeen when the slot is not to be compared with this frame (not armed, a one-shot wait that
// has its frame, a stream whose ring is full).
uint32_t lookAgain(const HookTable& t, uint16_t i) {
    // The last-seen word is either NeverSeen or a word of the generation the receive path counts
    // for, so that a word a lap of generations later (which the claim keeps apart from the counted
    // generation only) never passes for it.
    if (t.seen[i] != NeverSeen) t.seen[i] = NeverSeen;
    const uint32_t w = t.entries[i].word.load(std::memory_order_acquire);
    if (phaseOf(w) != HookArmed) return NeverSeen;
    if (((w ^ t.gens[i].load(std::memory_order_relaxed)) & GenerationBits) != 0) {
        t.gens[i].store(w & GenerationBits, std::memory_order_relaxed);
    }
    if (isStream(w)) {
        // Its count moves with every frame, so it never takes the fast path. (The count laps at
        // 256: count 0 says nothing about its ring.)
        return ((countOf(w) - t.cores[i].consumed.load(std::memory_order_acquire)) & 0xFFu) < RingSize ? w : NeverSeen;
    }
    if (countOf(w) != 0) return NeverSeen;
    t.seen[i] = w;
    return w;
}

}  // namespace

Scan DispatchHooks(ServoBus* bus, const ServoFrame& frame) {
    const HookTable t = tableOf(bus);
    HookEntry* const entries = t.entries;
    const uint32_t* const seen = t.seen;
    HookSlot* const slots = t.slots;
    const uint16_t capacity = t.capacity;
    const uint32_t id = frame.id;
    const uint8_t code = frame.data[0];
    bool stored = false;
    uint16_t i = 0;
    for (; i < capacity; ++i) {
        HookEntry& e = entries[i];
        uint32_t w = e.word.load(std::memory_order_relaxed);
        if (w != seen[i]) [[unlikely]] {
            if (phaseOf(w) != HookArmed || (w = lookAgain(t, i)) == NeverSeen) continue;
        }
        // The expectation was published before the word this path last loaded with acquire. A new
        // owner's expectation read beside an old word decides nothing: a delivery's CAS fails on
        // the generation, and a ttl stored for the old owner is mended after the scan.
        const uint32_t expectId = e.id.load(std::memory_order_relaxed);
        if ((id == expectId || expectId == ZU_ANY_ID) && code == e.code.load(std::memory_order_relaxed)) [[unlikely]] {
            const bool delivered = e.room.load(std::memory_order_relaxed) == 0 ? deliverToCallerHook(bus, i, w, frame)
                                                                               : deliverToWait(bus, i, w, frame);
            if (delivered) return Scan{true, stored, static_cast<uint16_t>(i + 1), entries, nullptr, t.gens};
            continue;
        }
        stored = true;
        // One less for a frame compared without a match, counted in the public ttl itself (the
        // receive path is its one writer while the slot is armed; the owner stored 255 before
        // arming it). It saturates at 0, so a slot it could not free never wraps to a new life.
        const uint8_t ttl = atom(slots[i].ttl).load(std::memory_order_relaxed);
        if (ttl > 1u) [[likely]] {
            atom(slots[i].ttl).store(static_cast<uint8_t>(ttl - 1u), std::memory_order_relaxed);
            continue;
        }
        if (ttl == 1u) atom(slots[i].ttl).store(0, std::memory_order_relaxed);
        ageOut(bus, i, w, e.room.load(std::memory_order_relaxed) == 0);
    }
    return Scan{false, stored, i, entries, nullptr, t.gens};
}

namespace {

// Every slot of one table whose word's generation (the bits of mask) is not the one counted: ttl 255.
template <class Slot, class Word>
void settle(Slot* const slots, Word word, std::atomic<uint32_t>* const gens, uint16_t n, uint32_t mask) {
    for (uint16_t i = 0; i < n; ++i) {
        const uint32_t w = word(i).load(std::memory_order_relaxed);
        if (((w ^ gens[i].load(std::memory_order_relaxed)) & mask) != 0) [[unlikely]] {
            atom(slots[i].ttl).store(255, std::memory_order_relaxed);
        }
    }
}

}  // namespace

// After the scans: a slot whose owner freed it and a new owner claimed it while a scan held its word
// may have had the scan's count land over the new owner's 255. One fence, then every slot the
// scans passed is looked at again; a slot whose generation is no longer the one the receive path
// counts for belongs to an owner this path has not counted yet, whose ttl is 255 (the next scan
// starts its count). Paired with the claim (sequentially consistent) and the new owner's ttl store
// (sequentially consistent after it): either this look sees the claim, or the scan's store lands
// before the new owner's. The same for listeners, with AddListen.
void SettleMirrors(ServoBus* bus, const Scan& hooks, const Scan& listens) {
    fullFence();
    HookEntry* const entries = hooks.entries;
    settle(bus->hooks, [entries](uint16_t i) -> std::atomic<uint32_t>& { return entries[i].word; }, hooks.gens,
           hooks.scanned, GenerationBits);
    if (listens.scanned == 0) return;
    std::atomic<uint32_t>* const words = listens.words;
    settle(bus->listens, [words](uint16_t j) -> std::atomic<uint32_t>& { return words[j]; }, listens.gens,
           listens.scanned, ~0xFFu);
}

}  // namespace zu
