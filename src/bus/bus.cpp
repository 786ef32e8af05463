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

// The tables' one allocation and one release. Each table starts on a cache line and is preceded by
// a line of its own that records the capacity it was allocated for, so that a later
// ZuGripper_BusInit on the same handle knows whether the table it finds is large enough.
// aligned_alloc wants the size in whole alignment units. The Windows C runtime has no
// aligned_alloc: its aligned blocks come from _aligned_malloc and must go back through
// _aligned_free, never free.
constexpr size_t TableHeader = zu::CacheLine;

void* allocateTable(size_t bytes, uint16_t capacity) {
    constexpr size_t line = zu::CacheLine;
    const size_t whole = (TableHeader + bytes + line - 1) / line * line;
#if defined(_WIN32)
    char* block = static_cast<char*>(_aligned_malloc(whole, line));
#else
    char* block = static_cast<char*>(std::aligned_alloc(line, whole));
#endif
    if (block == nullptr) return nullptr;
    std::memcpy(block, &capacity, sizeof capacity);
    return block + TableHeader;
}

uint16_t allocatedCapacity(const void* table) {
    uint16_t capacity;
    std::memcpy(&capacity, static_cast<const char*>(table) - TableHeader, sizeof capacity);
    return capacity;
}

void freeTable(void* table) {
    if (table == nullptr) return;
    char* block = static_cast<char*>(table) - TableHeader;
#if defined(_WIN32)
    _aligned_free(block);
#else
    std::free(block);
#endif
}

// Whether a table found on the handle can serve capacity entries.
bool holds(const void* table, uint16_t capacity) { return table != nullptr && allocatedCapacity(table) >= capacity; }

// A set-up that could not allocate a table releases the hook table, and the listen table unless it
// can serve its capacity: the handle is then refused by every call instead of being used with a
// table smaller than its capacity.
ResultCode failSetUp(ServoBus* bus) {
    freeTable(bus->hooks);
    bus->hooks = nullptr;
    if (bus->listenCapacity != 0 && !holds(bus->listens, bus->listenCapacity)) {
        freeTable(bus->listens);
        bus->listens = nullptr;
    }
    return zu::Busy;
}

}  // namespace

ZU_EXPORT ResultCode ZU_CALL ZuGripper_BusInit(ServoBus* bus, SendFrameFn send, uint16_t* tickCounter, uint16_t tickModulus) {
    // A modulus of 0 would leave the wait's tick arithmetic undefined, and a counter that wraps at
    // 1 never moves: no timeout could ever be measured with it.
    if (bus == nullptr || send == nullptr || tickCounter == nullptr || tickModulus < 2) return zu::Busy;
    if (bus->hookCapacity == 0) bus->hookCapacity = 1;

    // A table found on the handle is reused when it was allocated for at least the capacity now
    // set; one found too small (the handle was set up before with a smaller capacity) is replaced.
    if (!holds(bus->hooks, bus->hookCapacity)) {
        void* hooks = allocateTable(zu::hookAllocationSize(bus->hookCapacity), bus->hookCapacity);
        if (hooks == nullptr) return failSetUp(bus);
        freeTable(bus->hooks);
        bus->hooks = static_cast<HookSlot*>(hooks);
    }
    if (bus->listenCapacity != 0 && !holds(bus->listens, bus->listenCapacity)) {
        void* listens = allocateTable(zu::listenAllocationSize(bus->listenCapacity), bus->listenCapacity);
        if (listens == nullptr) return failSetUp(bus);
        freeTable(bus->listens);
        bus->listens = static_cast<ListenSlot*>(listens);
    }

    std::memset(static_cast<void*>(bus->hooks), 0, zu::hookAllocationSize(bus->hookCapacity));
    zu::constructHookState(bus);
    if (bus->listenCapacity != 0) {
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
