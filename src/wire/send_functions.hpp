// SPDX-License-Identifier: Apache-2.0
// Send functions for many buses in one process. The library's SendFrameFn carries no context, so a
// transport that drives several buses gives each bus a function of its own: a pool holds N distinct
// functions, each forwarding to the owner registered in its entry. N is fixed when the program is
// built, since every entry is a function of its own.
//
//   using Pool = zu::wire::SendFunctionPool<struct MyTransport, 64>;
//   SendFrameFn send = Pool::claim(this, [](void* owner, const ServoFrame& f) { ... });
//   if (!send) ... all 64 taken: Pool::kCapacity in the message
//   ZuGripper_BusInit(&bus, send, &tick, modulus);
//   ... ZuGripper_BusDeInit(&bus); Pool::release(send);
//
// Each Tag is a pool of its own, so one transport's buses do not take another's functions.
#pragma once

#include <ZuGripperLib.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

namespace zu::wire {

template <class Tag, size_t N>
class SendFunctionPool {
public:
    static constexpr size_t kCapacity = N;
    using Forward = int8_t (*)(void* owner, const ServoFrame& frame);

    // A send function of its own for owner, which hands each frame to forward(owner, frame); null
    // when all kCapacity are taken.
    static SendFrameFn claim(void* owner, Forward forward) {
        std::lock_guard lock(mutex());
        for (size_t i = 0; i < N; ++i) {
            Entry& e = entries()[i];
            if (e.forward.load(std::memory_order_relaxed) != nullptr) continue;
            e.owner.store(owner, std::memory_order_relaxed);
            e.forward.store(forward, std::memory_order_release);
            return functions()[i];
        }
        return nullptr;
    }

    // Gives back a function that claim returned, once the bus it served is torn down (no send can
    // run any more); a null or foreign function is ignored.
    static void release(SendFrameFn fn) {
        if (!fn) return;
        std::lock_guard lock(mutex());
        for (size_t i = 0; i < N; ++i)
            if (functions()[i] == fn) {
                entries()[i].forward.store(nullptr, std::memory_order_release);
                entries()[i].owner.store(nullptr, std::memory_order_relaxed);
            }
    }

    // How many functions are claimed now.
    static size_t inUse() {
        std::lock_guard lock(mutex());
        size_t n = 0;
        for (const Entry& e : entries()) n += e.forward.load(std::memory_order_relaxed) != nullptr;
        return n;
    }

private:
    struct Entry {
        std::atomic<void*> owner{nullptr};
        std::atomic<Forward> forward{nullptr};
    };

    static std::array<Entry, N>& entries() {
        static std::array<Entry, N> e;
        return e;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }

    // The forward is published last (release) and read first (acquire), so a function whose entry
    // is claimed sees its owner; one whose entry is free refuses the frame.
    template <size_t I>
    static int8_t ZU_CALL trampoline(ServoFrame frame) {
        Entry& e = entries()[I];
        const Forward forward = e.forward.load(std::memory_order_acquire);
        return forward ? forward(e.owner.load(std::memory_order_relaxed), frame) : int8_t{-1};
    }

    template <size_t... I>
    static constexpr std::array<SendFrameFn, N> make(std::index_sequence<I...>) {
        return {&trampoline<I>...};
    }
    static const std::array<SendFrameFn, N>& functions() {
        static constexpr std::array<SendFrameFn, N> f = make(std::make_index_sequence<N>{});
        return f;
    }
};

}  // namespace zu::wire
