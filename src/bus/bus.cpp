// SPDX-License-Identifier: Apache-2.0
// Bus set-up, tear-down and the version text.
#include "bus/command.hpp"
#include "bus/slots.hpp"

#include <cstdlib>
#if defined(_WIN32)
#  include <malloc.h>
#endif
#include <new>

namespace {

// The tables' one allocation and one release. Tables start on a cache line; aligned_alloc wants
// the size in whole alignment units. The Windows C runtime has no aligned_alloc: its aligned
// blocks come from _aligned_malloc and must go back through _aligned_free, never free.
void* allocateTable(size_t bytes) {
    constexpr size_t line = zu::CacheLine;
#if defined(_WIN32)
    return _aligned_malloc((bytes + line - 1) / line * line, line);
#else
    return std::aligned_alloc(line, (bytes + line - 1) / line * line);
#endif
}

void freeTable(void* table) {
#if defined(_WIN32)
    _aligned_free(table);
#else
    std::free(table);
#endif
}

}  // namespace

ZU_EXPORT ResultCode ZU_CALL ZuGripper_BusInit(ServoBus* bus, SendFrameFn send, uint16_t* tickCounter, uint16_t tickModulus) {
    // A modulus of 0 would leave the wait's tick arithmetic undefined, and a counter that wraps at
    // 1 never moves: no timeout could ever be measured with it.
    if (bus == nullptr || send == nullptr || tickCounter == nullptr || tickModulus < 2) return zu::Busy;
    if (bus->hookCapacity == 0) bus->hookCapacity = 1;

    if (bus->hooks == nullptr) {
        bus->hooks = static_cast<HookSlot*>(allocateTable(zu::hookAllocationSize(bus->hookCapacity)));
        if (bus->hooks == nullptr) return zu::Busy;
    }
    std::memset(static_cast<void*>(bus->hooks), 0, zu::hookAllocationSize(bus->hookCapacity));
    zu::constructHookState(bus);

    if (bus->listenCapacity != 0) {
        if (bus->listens == nullptr) {
            bus->listens = static_cast<ListenSlot*>(allocateTable(zu::listenAllocationSize(bus->listenCapacity)));
            if (bus->listens == nullptr) {
                freeTable(bus->hooks);
                bus->hooks = nullptr;
                return zu::Busy;
            }
        }
        std::memset(static_cast<void*>(bus->listens), 0, zu::listenAllocationSize(bus->listenCapacity));
        zu::constructListenState(bus);
    }

    bus->tickCounter = tickCounter;
    bus->tickModulus = tickModulus;
    bus->sendFrame = send;
    return zu::Ok;
}

ZU_EXPORT void ZU_CALL ZuGripper_BusDeInit(ServoBus* bus) {
    if (bus == nullptr) return;
    freeTable(bus->hooks);
    freeTable(bus->listens);
    std::memset(static_cast<void*>(bus), 0, sizeof *bus);
}

ZU_EXPORT ResultCode ZU_CALL GetZuCanServoLibVersion(char* buffer) {
    static constexpr char text[30] = "ZuCanServoLib-2026.09.09";  // 24 characters, then zeros
    if (buffer != nullptr) std::memcpy(buffer, text, sizeof text);
    return zu::Ok;
}
