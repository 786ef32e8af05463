#include "bus/slots.hpp"

#include <cstring>

namespace zu {

namespace {

constexpr size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

size_t hookSlotsBytes(uint16_t capacity) { return roundUp(size_t{capacity} * sizeof(HookSlot), alignof(BusCore)); }

bool matches(const Expectation& expect, const ServoFrame& frame) {
    return (frame.id == expect.id || expect.id == ZU_ANY_ID) && frame.data[0] == expect.code;
}


}  // namespace

size_t hookAllocationSize(uint16_t capacity) {
    return roundUp(hookSlotsBytes(capacity) + sizeof(BusCore) + size_t{capacity} * sizeof(Expectation), alignof(BusCore));
}

size_t listenAllocationSize(uint16_t capacity) {
    return size_t{capacity} * (sizeof(ListenSlot) + sizeof(Expectation));
}

BusCore& core(const ServoBus* bus) {
    return *reinterpret_cast<BusCore*>(reinterpret_cast<char*>(bus->hooks) + hookSlotsBytes(bus->hookCapacity));
}

Expectation* hookExpectations(const ServoBus* bus) { return reinterpret_cast<Expectation*>(&core(bus) + 1); }

Expectation* listenExpectations(const ServoBus* bus) {
    return reinterpret_cast<Expectation*>(bus->listens + bus->listenCapacity);
}

void WaitForReceivePass(const ServoBus* bus) {
    auto& counter = core(bus).receivePass;
    const uint32_t seen = counter.load(std::memory_order_seq_cst);
    if (seen & 1u) {
        while (counter.load(std::memory_order_acquire) == seen) {
        }
    }
}

uint16_t ClaimHook(ServoBus* bus, ServoFrame* storage, HookCallbackFn callback) {
    const uint16_t capacity = bus->hookCapacity;
    for (uint16_t i = 0; i < capacity; ++i) {
        HookSlot& slot = bus->hooks[i];
        uint8_t expected = Free;
        if (state(slot).load(std::memory_order_relaxed) != Free ||
            !state(slot).compare_exchange_strong(expected, Arming, std::memory_order_seq_cst)) {
            continue;
        }
        // A receive pass that saw this slot armed by its previous owner may still store its ttl.
        WaitForReceivePass(bus);
        hookExpectations(bus)[i] = Expectation{storage->id, storage->data[0]};
        atom(slot.ttl).store(255, std::memory_order_relaxed);
        slot.callback = callback;
        atom(slot.frame).store(storage, std::memory_order_relaxed);
        state(slot).store(Armed, std::memory_order_release);
        return i;
    }
    return capacity;
}

bool ReleaseHookAt(ServoBus* bus, uint16_t index, const ServoFrame* storage) {
    HookSlot& slot = bus->hooks[index];
    for (;;) {
        uint8_t seen = state(slot).load(std::memory_order_acquire);
        if (seen == Delivering || seen == Releasing) continue;  // a few stores away from settling
        if (seen != Armed || atom(slot.frame).load(std::memory_order_relaxed) != storage) return false;
        if (!state(slot).compare_exchange_strong(seen, Releasing, std::memory_order_seq_cst)) continue;
        // The slot may have been freed and armed again by another thread between the test and the
        // exchange: confirm it is still ours before freeing it.
        if (atom(slot.frame).load(std::memory_order_relaxed) != storage) {
            state(slot).store(Armed, std::memory_order_release);
            return false;
        }
        slot.callback = nullptr;
        state(slot).store(Free, std::memory_order_release);
        return true;
    }
}

bool ReleaseHook(ServoBus* bus, const ServoFrame* storage) {
    for (uint16_t i = 0; i < bus->hookCapacity; ++i) {
        if (ReleaseHookAt(bus, i, storage)) return true;
    }
    return false;
}

namespace {

// Offers the frame to slot i: delivers it on a match, ages the slot otherwise. Returns true when
// the slot took the frame.
bool offerToHook(HookSlot& slot, const Expectation& expect, const ServoFrame& frame, ReceivePass& pass) {
    for (;;) {
        uint8_t seen = state(slot).load(std::memory_order_seq_cst);
        while (seen == Releasing) seen = state(slot).load(std::memory_order_seq_cst);
        if (seen != Armed) return false;

        if (!matches(expect, frame)) {
            const auto ttl = static_cast<uint8_t>(atom(slot.ttl).load(std::memory_order_relaxed) - 1);
            atom(slot.ttl).store(ttl, std::memory_order_relaxed);
            if (ttl == 0) {
                uint8_t armed = Armed;
                state(slot).compare_exchange_strong(armed, Free, std::memory_order_seq_cst);
            }
            return false;
        }
        // Its owner may be releasing it right now; then look at the slot again once it settles.
        if (!state(slot).compare_exchange_strong(seen, Delivering, std::memory_order_acquire)) continue;
        std::memcpy(slot.frame, &frame, sizeof frame);
        const HookCallbackFn callback = slot.callback;  // before the store that frees the slot
        state(slot).store(Free, std::memory_order_release);
        pass.close();
        if (callback != nullptr) callback(frame, &slot);
        return true;
    }
}

}  // namespace

uint8_t DispatchHooks(ServoBus* bus, const ServoFrame& frame, ReceivePass& pass) {
    // Read once: the atomic loads of the scan would otherwise make the compiler fetch them anew
    // for every slot.
    HookSlot* const hooks = bus->hooks;
    const Expectation* const expect = hookExpectations(bus);
    const uint16_t capacity = bus->hookCapacity;
    for (uint16_t i = 0; i < capacity; ++i) {
        if (offerToHook(hooks[i], expect[i], frame, pass)) return 0;
    }
    return 1;
}

}  // namespace zu
