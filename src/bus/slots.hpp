// The hook-slot life cycle and the library's private per-bus state. Only src/bus includes this.
//
// A hook slot's public inUse byte is its state. Every change goes through the functions below:
//
//   free (0) --claim: CAS 0->arming--> arming --publish ttl, callback, frame, expectation; store 1--> armed (1)
//   armed --receive path: CAS 1->delivering--> delivering --copy frame; store 0--> free
//   armed --receive path: ttl reaches 0; CAS 1->0--> free (aged)
//   armed --waiter or delete: CAS 1->releasing, confirm the frame is its own; store 0--> free
//
// Claiming looks only for 0 and matching, releasing and deleting act only on exactly 1, so the
// transient values are invisible to every rule of the protocol.
//
// The receive path never reads a waiter's storage to match: the expectation (id and code) is
// copied into the bus's private table when the slot is armed. It writes a waiter's storage only
// while it holds the slot in `delivering`, so a waiter that has released its slot (or seen it
// delivered) can return at once: nothing writes into its stack afterwards.
//
// The receive path decrements ttl without owning the slot. A slot it saw armed may meanwhile be
// released and claimed again; its stale ttl store would then land on the new owner. Every claim
// therefore waits, before it publishes, for a receive pass that is under way to finish. The pass
// counter `receivePass` is odd while the receive path touches the tables (never while a callback
// runs), and it is also the sequence counter that gives ZuGripper_GetUpdateInfo consistent
// snapshots of a listen slot.
#pragma once

#include <ZuGripperLib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zu {

enum SlotState : uint8_t { Free = 0, Armed = 1, Arming = 2, Delivering = 3, Releasing = 4 };

struct Expectation {
    uint32_t id;   // identifier the frame must carry, ZU_ANY_ID for any (hooks only)
    uint8_t code;  // data[0] the frame must carry
};

// Private state that lives behind the public hook table, in the same allocation.
struct BusCore {
    alignas(64) std::atomic<uint32_t> receivePass;
    // followed by Expectation hookExpect[hookCapacity]
};

template <class T>
inline std::atomic_ref<T> atom(T& field) {
    return std::atomic_ref<T>(field);
}

inline std::atomic_ref<uint8_t> state(HookSlot& slot) { return atom(slot.inUse); }

// Layout of the hook allocation: the slots, then BusCore at a 64-byte boundary, then the
// expectations; and of the listen allocation: the slots, then one Expectation per slot.
size_t hookAllocationSize(uint16_t capacity);
size_t listenAllocationSize(uint16_t capacity);
BusCore& core(const ServoBus* bus);
Expectation* hookExpectations(const ServoBus* bus);
Expectation* listenExpectations(const ServoBus* bus);

// Waits while a receive pass is under way. Called after a claim and before a listener is freed.
void WaitForReceivePass(const ServoBus* bus);

// The receive pass: opened by the receive entry, closed around every callback.
class ReceivePass {
public:
    explicit ReceivePass(ServoBus* bus) : counter_(core(bus).receivePass) { open(); }
    ~ReceivePass() {
        if (open_) close();
    }
    ReceivePass(const ReceivePass&) = delete;
    ReceivePass& operator=(const ReceivePass&) = delete;

    void open() {
        // seq_cst: the odd value must be visible before this pass reads any slot state, against
        // a claim that changes a state and then reads the counter.
        counter_.store(counter_.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
        open_ = true;
    }
    void close() {
        counter_.store(counter_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        open_ = false;
    }

private:
    std::atomic<uint32_t>& counter_;
    bool open_ = false;
};

// Arms the first free slot on storage. Returns its index, or hookCapacity when none is free.
uint16_t ClaimHook(ServoBus* bus, ServoFrame* storage, HookCallbackFn callback);

// Frees slot index if it is still armed on storage. Returns true when it was.
bool ReleaseHookAt(ServoBus* bus, uint16_t index, const ServoFrame* storage);

// Frees the first armed slot on storage. Returns true when one was found.
bool ReleaseHook(ServoBus* bus, const ServoFrame* storage);

// Offers a frame to the hook table (receive path only). 0 when a hook took it, 1 when none did.
uint8_t DispatchHooks(ServoBus* bus, const ServoFrame& frame, ReceivePass& pass);

// Offers a frame to the listen table (receive path only). 0 when a listener took it, 1 when none did.
uint8_t DispatchListeners(ServoBus* bus, const ServoFrame& frame, ReceivePass& pass);

}  // namespace zu
