// Transact and AwaitReply: send, arm, and the busy wait with its modular tick arithmetic.
#include "bus/command.hpp"
#include "bus/slots.hpp"

namespace zu {

namespace {

// Marks reply storage as still waiting. No frame that reaches reply storage carries it: the
// receive entry drops frames whose len exceeds 64.
constexpr uint8_t Pending = 0xFF;

uint16_t readTick(const ServoBus* bus) { return atom(*bus->tickCounter).load(std::memory_order_relaxed); }

// Waits on slot index, armed on reply at tick start. The outcome is read from what only this call
// owns: once the slot no longer holds reply, either a frame landed in reply (0) or it aged (251).
ResultCode Wait(ServoBus* bus, uint16_t index, ServoFrame* reply, uint16_t start, uint16_t timeout) {
    const int32_t modulus = bus->tickModulus;
    // A timeout the counter can never reach would make the wait endless: clamp it.
    const int32_t limit = timeout < modulus ? timeout : modulus - 1;
    HookSlot& slot = bus->hooks[index];
    for (;;) {
        const int32_t elapsed = (int32_t{readTick(bus)} + modulus - start) % modulus;
        if (elapsed >= limit) {
            ReleaseHookAt(bus, index, reply);
            return Timeout;
        }
        const uint8_t seen = state(slot).load(std::memory_order_acquire);
        if (seen == Delivering || seen == Releasing) continue;
        if (seen == Armed && atom(slot.frame).load(std::memory_order_relaxed) == reply) continue;
        return reply->len != Pending ? Ok : Refused;
    }
}

ResultCode Arm(ServoBus* bus, ServoFrame* reply, uint16_t& index) {
    reply->len = Pending;
    index = ClaimHook(bus, reply, nullptr);
    return index < bus->hookCapacity ? Ok : Busy;
}

}  // namespace

ResultCode Transact(ServoBus* bus, const ServoFrame& request, ServoFrame* reply, uint16_t timeout) {
    uint16_t index = 0;
    uint16_t start = 0;
    if (timeout != 0) {
        if (Arm(bus, reply, index) != Ok) return Busy;
        start = readTick(bus);
    }
    // The reply may land before the send returns: the slot is armed first. Only the result's low
    // 8 bits count: 32-bit ARM leaves widening a byte result to its callee, and a transport that
    // returns 255 as an unsigned byte hands back 0x000000FF, not -1. The byte's round trip through
    // memory drops what the callee left above it.
    volatile int8_t sent = bus->sendFrame(request);
    if (sent == -1) {
        if (timeout != 0) ReleaseHookAt(bus, index, reply);
        return SendFailed;
    }
    if (timeout == 0) return Ok;
    return Wait(bus, index, reply, start, timeout);
}

ResultCode AwaitReply(ServoBus* bus, ServoFrame* reply, uint32_t expectedId, uint8_t code, uint16_t timeout) {
    // The previous reply overwrote the expectation.
    reply->id = expectedId;
    reply->data[0] = code;
    uint16_t index = 0;
    if (Arm(bus, reply, index) != Ok) return Busy;
    return Wait(bus, index, reply, readTick(bus), timeout);
}

}  // namespace zu
