// SPDX-License-Identifier: Apache-2.0
// The slot protocol of the hook and listen tables, and the library's private per-bus state. Only
// src/bus includes this.
//
// Hook slots. Each slot has a private word holding a generation, a phase and a count of frames
// taken. Every change of a slot is one atomic operation on that word:
//
//   Free --claim: CAS, next generation--> Claimed --publish expectation; store--> Armed
//   Armed --receive path, one-shot wait: CAS--> Delivering --frame into the slot's ring, mirror
//         cleared; CAS count + 1--> Armed (full: compared no more until its owner frees it)
//   Armed --receive path, stream: frame into the ring; CAS count + 1--> Armed
//   Armed --receive path, caller hook: CAS--> Delivering --copy into caller storage; store--> Free
//   Armed --receive path: ttl reaches 0; CAS--> Aged (a wait) or Free (a caller hook)
//   Armed or Aged --owner or delete: CAS--> Releasing --clear the mirror; store--> Free
//   Delivering --owner gives up: CAS--> Abandoned --receive path, when its copy is done: store--> Free
//
// The receive path lands a wait's frames in a small ring that belongs to the slot, never in the
// waiter's storage, and publishes each with the CAS that counts it: a waiter decides its outcome
// from one acquire load of the word (a frame counted, the slot aged, or none yet) and copies the
// frame out itself. A waiter that gives up frees its slot, or marks it abandoned while the
// receive path holds it, and returns at once: no side ever waits for the other. A stale
// compare-and-swap (the slot was freed and claimed again since it was loaded) fails on the
// generation. Whoever holds a slot (Claimed, Delivering, Releasing) writes its public mirror; the
// one store made without holding it, the receive path's ttl count, is checked after every scan
// (SettleMirrors): a count that landed on a new owner's mirror is mended
// before the receive entry returns.
//
// A one-shot wait takes one frame; a stream keeps its slot armed for a whole multi-frame reply,
// and the receive path appends every matching frame to the ring (room RingSize) until the waiter
// has taken them, so frames that arrive back to back are all kept.
//
// The ttl is counted by the receive path for the generation it last saw armed (see below). A claim
// never takes the generation the receive path still counts for from a lap of the generation bits
// ago (a slot claimed over and over without a frame compared with it), so no count meant for one
// owner passes for the next's. The public inUse and ttl bytes show the slot's state for the
// application's eyes only: an aged wait shows inUse 1 and ttl 0 until its owner frees it.
//
// Listen slots have a private word of generation and phase, and a sequence counter that every
// change of what a snapshot shows moves (odd while it is under way): the receive path when a
// listener takes a frame, AddListen and DeleteListen. Each writer owns the slot through its phase
// while it writes (Busy, Adding, Deleting), so writers never overlap. A listener's callback runs
// while the slot is Busy; DeleteListen marks a busy slot Doomed and the receive path frees it when
// the callback returns, so no callback can start or still run once DeleteListen has returned.
#pragma once

#include "bus/command.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zu {

constexpr size_t CacheLine = 64;
// Frames a stream keeps before its waiter takes them: the longest multi-frame reply of the
// protocol (ten version segments and the one after them) fits with room to spare.
constexpr uint32_t RingSize = 16;

template <class T>
inline std::atomic_ref<T> atom(T& field) {
    return std::atomic_ref<T>(field);
}

// A full fence (sequentially consistent): orders the stores before it against the loads after it.
// ThreadSanitizer models no fence, and GCC refuses them under it; there a sequentially consistent
// read-modify-write stands in, a full barrier on every machine the sanitizer runs on.
inline void fullFence() {
#if defined(__SANITIZE_THREAD__)
    static std::atomic<uint32_t> standIn{0};
    standIn.fetch_add(0, std::memory_order_seq_cst);
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

// ---- Slot words -------------------------------------------------------------------------------

enum HookPhase : uint32_t { HookFree = 0, HookClaimed, HookArmed, HookAged, HookReleasing, HookDelivering, HookAbandoned };
enum ListenPhase : uint32_t { ListenFree = 0, ListenAdding, ListenActive, ListenBusy, ListenDoomed, ListenDeleting };

// Hook word: phase in bits 0..2, the stream mark in bit 3, the count of frames taken in bits
// 4..11, the generation (20 bits) above.
constexpr uint32_t StreamMark = 8u;
constexpr uint32_t phaseOf(uint32_t w) { return w & 7u; }
constexpr bool isStream(uint32_t w) { return (w & StreamMark) != 0; }
constexpr uint32_t countOf(uint32_t w) { return (w >> 4) & 0xFFu; }
constexpr uint32_t generationOf(uint32_t w) { return w >> 12; }
constexpr uint32_t hookWord(uint32_t generation, uint32_t count, uint32_t phase, bool stream = false) {
    return generation << 12 | (count & 0xFFu) << 4 | (stream ? StreamMark : 0u) | phase;
}
// The same slot, generation and count in another phase.
constexpr uint32_t inPhase(uint32_t w, uint32_t phase) { return (w & ~7u) | phase; }
// One more frame counted.
constexpr uint32_t counted(uint32_t w) { return (w & ~(0xFFu << 4)) | ((countOf(w) + 1) & 0xFFu) << 4; }
// Listen word: phase in bits 0..2, generation (24 bits) in bits 8..31.
constexpr uint32_t HookGenerationBits = 20;
constexpr uint32_t ListenGenerationBits = 24;
// The generation a slot takes next: one more than its last, except the one the receive path still
// counts for from a lap ago (see the ttl above).
constexpr uint32_t nextGeneration(uint32_t generation, uint32_t ageGeneration, uint32_t bits) {
    const uint32_t mask = (1u << bits) - 1u;
    const uint32_t next = (generation + 1u) & mask;
    return next == (ageGeneration & mask) ? (next + 1u) & mask : next;
}
constexpr uint32_t listenGeneration(uint32_t w) { return w >> 8; }
constexpr uint32_t listenWord(uint32_t generation, uint32_t phase) { return generation << 8 | phase; }

// ---- Private state ----------------------------------------------------------------------------

// One hook slot's word and the expectation its owner publishes while it holds the slot Claimed,
// sixteen bytes: four slots to a cache line, so that the receive path's scan reads few lines and a
// claim writes one line that the receive path then reads (each waiter polls its own word).
struct alignas(16) HookEntry {
    std::atomic<uint32_t> word{0};
    std::atomic<uint32_t> id{0};    // identifier the frame must carry, ZU_ANY_ID for any
    std::atomic<uint8_t> code{0};   // data[0] the frame must carry
    std::atomic<uint8_t> room{0};   // frames the ring holds for a wait; 0 for a caller hook
};
static_assert(sizeof(HookEntry) == 16, "four hook entries to a cache line");

// The rest of what the owner publishes, on a line of its own per slot, with references to the
// slot's entry.
struct alignas(CacheLine) HookCore {
    explicit HookCore(HookEntry& e) : word(e.word), id(e.id), code(e.code), room(e.room) {}
    std::atomic<uint32_t>& word;
    std::atomic<uint32_t>& id;
    std::atomic<uint8_t>& code;
    std::atomic<uint8_t>& room;
    std::atomic<uint32_t> consumed{0};  // frames a stream's waiter has taken out of the ring
    std::atomic<ServoFrame*> storage{nullptr};
    std::atomic<HookCallbackFn> callback{nullptr};
};

// The ttl of an armed hook or an active listener is counted in its public byte itself: the owner
// stores 255 before arming the slot, and from then on the receive path is its one writer. Beside it
// the receive path records, per slot, the generation it counts for (the word's generation bits, in
// place; written by the receive path only, read by a claim to pick its generation and by a snapshot
// to tell whether a listener has been counted yet).
//
// The receive path also keeps, for its own use only, each slot's last-seen word and (listeners)
// its copies of the slot's identifier and code, taken from the ListenCore when it first sees a
// generation active; a hook's expectation sits in its entry beside the word. The scan reads dense
// arrays only: a slot whose word is the one last seen is compared and aged without looking
// further; any other word goes through the slow path, which loads it again with acquire, takes
// the copies when the generation is new, and stores the word as last seen only when the next
// frames may take the fast path (an armed one-shot wait or caller hook with nothing taken, an
// active listener).
constexpr uint32_t NeverSeen = 0xFFFFFFFFu;  // phase 7: no word ever equals it

struct alignas(CacheLine) HookRing {
    ServoFrame frames[RingSize];
};

struct alignas(CacheLine) ListenCore {
    ListenCore(std::atomic<uint32_t>& w, std::atomic<uint32_t>& g) : word(w), gen(g) {}
    std::atomic<uint32_t>& word;  // in the table's dense array of words
    std::atomic<uint32_t>& gen;   // the generation the receive path counts for (dense array)
    std::atomic<uint32_t> seq{0};
    std::atomic<uint32_t> id{0};
    std::atomic<uint8_t> code{0};
    std::atomic<ServoFrame*> storage{nullptr};
    std::atomic<ListenCallbackFn> callback{nullptr};
    std::atomic<uint32_t> status[sizeof(MotionStatus) / sizeof(uint32_t)]{};
};

// The arrays of one table, found from the handle once per call.
struct HookTable {
    HookSlot* slots;
    HookEntry* entries;
    std::atomic<uint32_t>* gens;  // the generation the receive path counts for
    uint32_t* seen;               // receive path's last-seen words
    HookCore* cores;
    HookRing* rings;
    uint16_t capacity;
};
struct ListenTable {
    ListenSlot* slots;
    std::atomic<uint32_t>* words;
    std::atomic<uint32_t>* gens;  // the generation the receive path counts for
    uint32_t* seen;               // receive path's last-seen words
    uint32_t* ids;                // receive path's copies
    uint8_t* codes;               // receive path's copies
    ListenCore* cores;
    uint16_t capacity;
};

size_t hookAllocationSize(uint16_t capacity);
size_t listenAllocationSize(uint16_t capacity);
// Constructs the private state of freshly cleared tables.
void constructHookState(ServoBus* bus);
void constructListenState(ServoBus* bus);
HookTable hookTable(const ServoBus* bus);
ListenTable listenTable(const ServoBus* bus);
HookCore* hookCores(const ServoBus* bus);
HookRing* hookRings(const ServoBus* bus);
ListenCore* listenCores(const ServoBus* bus);

// Waits that depend on another thread's progress: a short spin, then yields, then sleeps, so that a
// thread of lower priority on the same core (the receive thread) gets to run and finish.
class Backoff {
public:
    void pause();

private:
    uint32_t rounds_ = 0;
};

// ---- Hooks ------------------------------------------------------------------------------------

// Arms the first free slot for a wait on the expectation in storage (id, data[0]). False when no
// slot is free.
bool ClaimHook(ServoBus* bus, ServoFrame* storage, bool stream, Ticket& ticket);
// ClaimHook's two steps: the slot armed, then its public mirror (inUse) showing it, after the
// word (the white-box tests run a delivery between them).
bool ArmWait(ServoBus* bus, ServoFrame* storage, bool stream, Ticket& ticket);
void ShowArmed(ServoBus* bus, const Ticket& ticket);

// Arms the first free slot as a caller hook. Returns its index, or hookCapacity when none is free.
uint16_t ClaimCallerHook(ServoBus* bus, ServoFrame* storage, HookCallbackFn callback);

enum class Take { Frame, None, Aged, Gone };
// Copies the next frame the slot has taken into reply (Frame), or says why there is none: not yet
// (None), the slot aged out (Aged), or it is no longer the ticket's (Gone: deleted by the caller).
Take TakeFrame(ServoBus* bus, Ticket& ticket, ServoFrame* reply);

// Frees the ticket's slot if it is still the ticket's.
void ReleaseTicket(ServoBus* bus, const Ticket& ticket);

// Frees the first slot armed on storage, a wait's or a caller hook's. A caller hook that a frame is
// being copied into is waited for, so that the storage is the caller's again on return. Returns
// true when one was freed.
bool ReleaseHook(ServoBus* bus, const ServoFrame* storage);

// What a scan did: whether a slot took the frame, how many slots it passed, whether it stored any
// ttl (only then is there anything for SettleMirrors to look at).
struct Scan {
    bool taken = false;
    bool stored = false;
    uint16_t scanned = 0;
    HookEntry* entries = nullptr;            // hooks: the table's entries
    std::atomic<uint32_t>* words = nullptr;  // listeners: the table's words
    std::atomic<uint32_t>* gens = nullptr;   // the generations the receive path counts for
};

// Offers a frame to the hook table (receive path only).
Scan DispatchHooks(ServoBus* bus, const ServoFrame& frame);

// Offers a frame to the listen table (receive path only).
Scan DispatchListeners(ServoBus* bus, const ServoFrame& frame);

// Once per received frame whose scans stored a ttl: mends a ttl a scan stored over a new owner's
// (see slots.cpp).
void SettleMirrors(ServoBus* bus, const Scan& hooks, const Scan& listens);

// ---- For the white-box tests ------------------------------------------------------------------

// Sets the generation of every free hook and listen slot, so that the next claims run near the
// wrap of the generation bits without a million claims before them. Set-up only.
void SetFreeGenerations(ServoBus* bus, uint32_t hookGeneration, uint32_t listenGeneration);

}  // namespace zu
