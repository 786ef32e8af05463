// SPDX-License-Identifier: Apache-2.0
#include "bus/slots.hpp"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace zu {

namespace {

constexpr size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

size_t hookSlotsBytes(uint16_t capacity) { return roundUp(size_t{capacity} * sizeof(HookSlot), CacheLine); }
size_t hookCoresBytes(uint16_t capacity) { return size_t{capacity} * sizeof(HookCore); }
size_t hookAgesBytes(uint16_t capacity) { return roundUp(size_t{capacity} * sizeof(HookAge), CacheLine); }
size_t listenSlotsBytes(uint16_t capacity) { return roundUp(size_t{capacity} * sizeof(ListenSlot), CacheLine); }

char* base(HookSlot* hooks) { return reinterpret_cast<char*>(hooks); }

}  // namespace

size_t hookAllocationSize(uint16_t capacity) {
    return hookSlotsBytes(capacity) + hookCoresBytes(capacity) + hookAgesBytes(capacity) +
           size_t{capacity} * sizeof(HookRing);
}

size_t listenAllocationSize(uint16_t capacity) {
    return listenSlotsBytes(capacity) + size_t{capacity} * sizeof(ListenCore);
}

HookCore* hookCores(const ServoBus* bus) {
    return reinterpret_cast<HookCore*>(base(bus->hooks) + hookSlotsBytes(bus->hookCapacity));
}

HookAge* hookAges(const ServoBus* bus) {
    return reinterpret_cast<HookAge*>(base(bus->hooks) + hookSlotsBytes(bus->hookCapacity) +
                                      hookCoresBytes(bus->hookCapacity));
}

HookRing* hookRings(const ServoBus* bus) {
    return reinterpret_cast<HookRing*>(base(bus->hooks) + hookSlotsBytes(bus->hookCapacity) +
                                       hookCoresBytes(bus->hookCapacity) + hookAgesBytes(bus->hookCapacity));
}

ListenCore* listenCores(const ServoBus* bus) {
    return reinterpret_cast<ListenCore*>(reinterpret_cast<char*>(bus->listens) + listenSlotsBytes(bus->listenCapacity));
}

void constructHookState(ServoBus* bus) {
    HookCore* cores = hookCores(bus);
    HookAge* ages = hookAges(bus);
    HookRing* rings = hookRings(bus);
    for (uint16_t i = 0; i < bus->hookCapacity; ++i) {
        new (&cores[i]) HookCore{};
        ages[i] = 0;
        new (&rings[i]) HookRing{};
    }
}

void constructListenState(ServoBus* bus) {
    ListenCore* cores = listenCores(bus);
    for (uint16_t j = 0; j < bus->listenCapacity; ++j) new (&cores[j]) ListenCore{};
}

void SetFreeGenerations(ServoBus* bus, uint32_t hookGeneration, uint32_t listenGeneration) {
    HookCore* hooks = hookCores(bus);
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
// generation. The claim is sequentially consistent: see settleHookMirrors.
uint16_t claimFree(ServoBus* bus, uint32_t& generation) {
    HookCore* cores = hookCores(bus);
    HookAge* ages = hookAges(bus);
    const uint16_t capacity = bus->hookCapacity;
    for (uint16_t i = 0; i < capacity; ++i) {
        uint32_t w = cores[i].word.load(std::memory_order_relaxed);
        if (phaseOf(w) != HookFree) continue;
        const uint32_t age = atom(ages[i]).load(std::memory_order_relaxed);
        const uint32_t claimed = hookWord(nextGeneration(generationOf(w), generationOf(age), HookGenerationBits), 0, HookClaimed);
        if (!cores[i].word.compare_exchange_strong(w, claimed, std::memory_order_seq_cst, std::memory_order_relaxed)) {
            continue;
        }
        generation = generationOf(claimed);
        return i;
    }
    return capacity;
}

void publish(ServoBus* bus, uint16_t i, ServoFrame* storage, HookCallbackFn callback, uint8_t room) {
    HookCore& core = hookCores(bus)[i];
    HookSlot& slot = bus->hooks[i];
    core.id.store(storage->id, std::memory_order_relaxed);
    core.code.store(storage->data[0], std::memory_order_relaxed);
    core.room.store(room, std::memory_order_relaxed);
    core.storage.store(storage, std::memory_order_relaxed);
    core.callback.store(callback, std::memory_order_relaxed);
    core.consumed.store(0, std::memory_order_relaxed);
    // Sequentially consistent, after the claim: a ttl the receive path stored for the slot's
    // previous owner either lands before this one or is seen and mended by the receive path
    // (settleHookMirrors).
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
    hookCores(bus)[i].word.store(hookWord(generation, 0, HookFree), std::memory_order_release);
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
    hookCores(bus)[i].word.store(hookWord(generation, 0, HookArmed, stream), std::memory_order_release);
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
    const uint32_t now = hookCores(bus)[ticket.index].word.load(std::memory_order_seq_cst);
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
    hookCores(bus)[i].word.store(hookWord(generation, 0, HookArmed), std::memory_order_release);
    return i;
}

Take TakeFrame(ServoBus* bus, Ticket& ticket, ServoFrame* reply) {
    HookCore& core = hookCores(bus)[ticket.index];
    // The one load the outcome is decided from: it orders the ring's contents before the copy.
    const uint32_t w = core.word.load(std::memory_order_acquire);
    const uint32_t phase = phaseOf(w);
    if (generationOf(w) != ticket.generation || (phase != HookArmed && phase != HookAged && phase != HookDelivering)) {
        return Take::Gone;
    }
    if (countOf(w) != (ticket.taken & 0xFFu)) {
        std::memcpy(reply, &hookRings(bus)[ticket.index].frames[ticket.taken % RingSize], sizeof *reply);
        ++ticket.taken;
        // A one-shot wait never frees room: a second matching frame goes on to the next taker.
        if (ticket.stream) core.consumed.store(ticket.taken, std::memory_order_release);
        return Take::Frame;
    }
    return phase == HookAged ? Take::Aged : Take::None;
}

void ReleaseTicket(ServoBus* bus, const Ticket& ticket) {
    HookCore& core = hookCores(bus)[ticket.index];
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
    HookCore* cores = hookCores(bus);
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

// The receive path's ttl count keeps the slot word's generation bits, with the ttl in the low byte.
constexpr uint32_t GenerationBits = ~0xFFFu;
constexpr uint32_t ageWord(uint32_t w, uint32_t ttl) { return (w & GenerationBits) | ttl; }

// One less for a frame compared without a match, counted for the slot's generation (a new one
// starts at 255); saturates at 0, so a slot it could not free never wraps to a new life. True when
// the slot has aged out. The common case (the same generation, a ttl above 1) is a subtraction and
// two compares: the count one less still carries the word's generation and a ttl above 0.
inline bool ageHook(HookSlot& slot, HookAge& age, uint32_t w) {
    const uint32_t seen = atom(age).load(std::memory_order_relaxed);
    const uint32_t next = seen - 1u;
    if ((next ^ w) < 0x1000u && static_cast<uint8_t>(next) != 0) [[likely]] {
        atom(age).store(next, std::memory_order_relaxed);
        atom(slot.ttl).store(static_cast<uint8_t>(next), std::memory_order_relaxed);
        return false;
    }
    uint32_t ttl = ((seen ^ w) & GenerationBits) == 0 ? (seen & 0xFFu) : 255u;
    if (ttl > 0) {
        --ttl;
        atom(age).store(ageWord(w, ttl), std::memory_order_relaxed);
        atom(slot.ttl).store(static_cast<uint8_t>(ttl), std::memory_order_relaxed);
    }
    return ttl == 0;
}

// A caller hook: copy into its storage, free it, then call back.
bool deliverToCallerHook(ServoBus* bus, uint16_t i, uint32_t w, const ServoFrame& frame) {
    HookCore& core = hookCores(bus)[i];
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
bool deliverToWait(ServoBus* bus, uint16_t i, uint32_t w, const ServoFrame& frame, HookAge& age) {
    HookCore& core = hookCores(bus)[i];
    ServoFrame& landing = hookRings(bus)[i].frames[countOf(w) % RingSize];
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
    atom(age).store(ageWord(w, 255), std::memory_order_relaxed);
    atom(bus->hooks[i].ttl).store(255, std::memory_order_relaxed);
    return true;
}

// The slot has aged out: a wait's owner sees Aged and frees its slot itself; a caller hook has no
// one waiting and is freed here.
void ageOut(ServoBus* bus, uint16_t i, uint32_t w, bool callerHook) {
    HookCore& core = hookCores(bus)[i];
    if (!callerHook) {
        core.word.compare_exchange_strong(w, inPhase(w, HookAged), std::memory_order_release, std::memory_order_relaxed);
    } else if (core.word.compare_exchange_strong(w, inPhase(w, HookDelivering), std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
        freeHeld(bus, i, generationOf(w), false);
    }
}

// After a scan that stored ttls: a slot whose owner freed it and a new owner claimed it while the
// scan held its word may have had this scan's count land over the new owner's 255. One fence, then
// every slot the scan passed is looked at again; a slot whose generation is no longer the one the
// receive path's count carries belongs to an owner this path has not counted yet, whose ttl is 255.
// Paired with the claim (sequentially consistent) and the new owner's ttl store (sequentially
// consistent after it): either this look sees the claim, or the scan's store lands before the new
// owner's. The same look starts the count of every slot claimed since the last frame.
void settleHookMirrors(ServoBus* bus, uint16_t scanned) {
    fullFence();
    HookSlot* const hooks = bus->hooks;
    HookCore* const cores = hookCores(bus);
    HookAge* const ages = hookAges(bus);
    for (uint16_t i = 0; i < scanned; ++i) {
        const uint32_t w = cores[i].word.load(std::memory_order_relaxed);
        const uint32_t age = atom(ages[i]).load(std::memory_order_relaxed);
        if (((w ^ age) & GenerationBits) != 0) [[unlikely]] {
            atom(ages[i]).store(ageWord(w, 255), std::memory_order_relaxed);
            atom(hooks[i].ttl).store(255, std::memory_order_relaxed);
        }
    }
}

}  // namespace

uint8_t DispatchHooks(ServoBus* bus, const ServoFrame& frame) {
    // Read once: the atomic loads of the scan would otherwise make the compiler fetch them anew
    // for every slot.
    HookSlot* const hooks = bus->hooks;
    HookCore* const cores = hookCores(bus);
    HookAge* const ages = hookAges(bus);
    const uint16_t capacity = bus->hookCapacity;
    const uint32_t id = frame.id;
    const uint8_t code = frame.data[0];
    bool aged = false;
    uint16_t i = 0;
    uint8_t result = 1;
    for (; i < capacity; ++i) {
        HookCore& core = cores[i];
        const uint32_t w = core.word.load(std::memory_order_acquire);
        // The layout follows the full scan: an armed slot that does not match falls through to its
        // ageing, and the one taken branch per slot is the loop's.
        if ((w & 0xFFFu) != HookArmed) [[unlikely]] {
            // Not armed, a stream, or armed with frames taken: a one-shot wait that has its frame
            // is done and compared no more until its owner frees it; a stream whose ring is full
            // takes nothing more until its waiter has taken some. (A stream's count laps at 256, so
            // count 0 says nothing about its ring.)
            if (phaseOf(w) != HookArmed || !isStream(w) ||
                ((countOf(w) - core.consumed.load(std::memory_order_acquire)) & 0xFFu) >= RingSize) {
                continue;
            }
        }
        const uint32_t expectId = core.id.load(std::memory_order_relaxed);
        if ((id == expectId || expectId == ZU_ANY_ID) && code == core.code.load(std::memory_order_relaxed)) [[unlikely]] {
            const bool callerHook = core.room.load(std::memory_order_relaxed) == 0;
            if (callerHook ? deliverToCallerHook(bus, i, w, frame) : deliverToWait(bus, i, w, frame, ages[i])) {
                result = 0;
                ++i;
                break;
            }
            continue;
        }
        aged = true;
        if (ageHook(hooks[i], ages[i], w)) [[unlikely]] ageOut(bus, i, w, core.room.load(std::memory_order_relaxed) == 0);
    }
    if (aged || result == 0) settleHookMirrors(bus, i);
    return result;
}

}  // namespace zu