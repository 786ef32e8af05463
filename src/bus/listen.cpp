// Listeners: standing matches for frames no command waits for, and consistent snapshots of them.
#include "bus/command.hpp"
#include "bus/slots.hpp"

namespace zu {

namespace {

// The status of a listen slot is read by ZuGripper_GetUpdateInfo while the receive thread may be
// writing it: both sides move it as 16-bit atomic words, and the receive-pass counter tells the
// reader whether it saw one update whole.
constexpr size_t StatusWords = sizeof(MotionStatus) / sizeof(uint16_t);

void publishStatus(ListenSlot& slot, const MotionStatus& status) {
    uint16_t words[StatusWords];
    std::memcpy(words, &status, sizeof words);
    auto* target = reinterpret_cast<uint16_t*>(&slot.status);
    for (size_t i = 0; i < StatusWords; ++i) atom(target[i]).store(words[i], std::memory_order_release);
}

MotionStatus readStatus(ListenSlot& slot) {
    uint16_t words[StatusWords] = {};
    auto* source = reinterpret_cast<uint16_t*>(&slot.status);
    for (size_t i = 0; i < StatusWords; ++i) words[i] = atom(source[i]).load(std::memory_order_acquire);
    MotionStatus status;
    std::memcpy(&status, words, sizeof status);
    return status;
}

void ageListener(ListenSlot& slot) {
    const uint8_t ttl = atom(slot.ttl).load(std::memory_order_relaxed);
    if (ttl > 0) atom(slot.ttl).store(static_cast<uint8_t>(ttl - 1), std::memory_order_release);
}

// seq_cst: pairs with the store that frees a slot before DeleteListen waits for the pass.
bool active(ListenSlot& slot) { return atom(slot.inUse).load(std::memory_order_seq_cst) != 0; }

}  // namespace

uint8_t DispatchListeners(ServoBus* bus, const ServoFrame& frame, ReceivePass& pass) {
    if (bus == nullptr) return 255;
    ListenSlot* const listens = bus->listens;
    Expectation* const expect = listenExpectations(bus);
    const uint16_t capacity = listens == nullptr ? 0 : bus->listenCapacity;
    for (uint16_t j = 0; j < capacity; ++j) {
        ListenSlot& slot = listens[j];
        if (!active(slot)) continue;
        if (frame.id != atom(expect[j].id).load(std::memory_order_relaxed) ||
            frame.data[0] != atom(expect[j].code).load(std::memory_order_relaxed)) {
            ageListener(slot);
            continue;
        }
        atom(slot.ttl).store(255, std::memory_order_release);
        std::memcpy(atom(slot.frame).load(std::memory_order_relaxed), &frame, sizeof frame);
        // Motor-information frames (0xA0) are kept in the frame storage but not decoded into status.
        MotionStatus status{};
        if (frame.data[0] != ZU_CODE_MOTOR_INFO && DecodeMotionStatus(frame, &status) == Ok) publishStatus(slot, status);
        const ListenCallbackFn callback = atom(slot.callback).load(std::memory_order_relaxed);
        if (callback != nullptr) {
            pass.close();
            callback(frame, &slot);
            pass.open();
        }
        for (uint16_t k = static_cast<uint16_t>(j + 1); k < capacity; ++k) {
            if (active(listens[k])) ageListener(listens[k]);
        }
        return 0;
    }
    return 1;
}

}  // namespace zu

ZU_EXPORT int32_t ZU_CALL ZuGripper_AddListen(ServoBus* bus, ServoFrame* frame, ListenCallbackFn callback) {
    // The receive path reads through the frame pointer of every active slot: never arm a null one.
    if (bus == nullptr || frame == nullptr || bus->listens == nullptr) return -1;
    for (uint16_t j = 0; j < bus->listenCapacity; ++j) {
        ListenSlot& slot = bus->listens[j];
        if (zu::atom(slot.inUse).load(std::memory_order_acquire) != 0) continue;
        // A receive pass still comparing this slot's previous listener must not see a half-written one.
        zu::WaitForReceivePass(bus);
        zu::Expectation& expect = zu::listenExpectations(bus)[j];
        zu::atom(expect.id).store(frame->id, std::memory_order_relaxed);
        zu::atom(expect.code).store(frame->data[0], std::memory_order_relaxed);
        zu::atom(slot.ttl).store(255, std::memory_order_relaxed);
        zu::atom(slot.callback).store(callback, std::memory_order_relaxed);
        zu::atom(slot.frame).store(frame, std::memory_order_relaxed);
        zu::atom(slot.inUse).store(1, std::memory_order_release);
        return j;
    }
    return -1;
}

ZU_EXPORT int32_t ZU_CALL ZuGripper_DeleteListen(ServoBus* bus, ServoFrame* frame) {
    if (bus == nullptr || bus->listens == nullptr) return -1;
    for (uint16_t j = 0; j < bus->listenCapacity; ++j) {
        ListenSlot& slot = bus->listens[j];
        if (zu::atom(slot.inUse).load(std::memory_order_acquire) != 1 ||
            zu::atom(slot.frame).load(std::memory_order_relaxed) != frame) {
            continue;
        }
        zu::atom(slot.callback).store(nullptr, std::memory_order_relaxed);
        zu::atom(slot.inUse).store(0, std::memory_order_seq_cst);
        // Once this returns the caller may release its frame storage: let a pass that is copying
        // into it finish first.
        zu::WaitForReceivePass(bus);
        return 0;
    }
    return -1;
}

ZU_EXPORT uint8_t ZU_CALL ZuGripper_GetUpdateInfo(ServoBus* bus, uint8_t deviceId, ListenSlot* out) {
    if (bus == nullptr || out == nullptr) return 255;
    if (bus->listens == nullptr) return 1;
    auto& pass = zu::core(bus).receivePass;
    zu::Expectation* expect = zu::listenExpectations(bus);
    for (;;) {
        const uint32_t before = pass.load(std::memory_order_acquire);
        if (before & 1u) continue;  // the receive thread is updating the table
        ListenSlot snapshot{};
        bool found = false;
        for (uint16_t j = 0; j < bus->listenCapacity && !found; ++j) {
            ListenSlot& slot = bus->listens[j];
            if (!zu::active(slot) || zu::atom(expect[j].id).load(std::memory_order_acquire) != deviceId) {
                continue;
            }
            snapshot.inUse = zu::atom(slot.inUse).load(std::memory_order_acquire);
            snapshot.ttl = zu::atom(slot.ttl).load(std::memory_order_acquire);
            snapshot.frame = zu::atom(slot.frame).load(std::memory_order_acquire);
            snapshot.callback = zu::atom(slot.callback).load(std::memory_order_acquire);
            snapshot.status = zu::readStatus(slot);
            std::memcpy(snapshot.spare, slot.spare, sizeof snapshot.spare);
            found = true;
        }
        if (pass.load(std::memory_order_relaxed) != before) continue;  // an update overlapped: read again
        if (!found) return 1;
        *out = snapshot;
        return 0;
    }
}
