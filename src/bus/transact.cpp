// SPDX-License-Identifier: Apache-2.0
// Transact and AwaitReply: send, arm, and the busy wait with its modular tick arithmetic.
#include "bus/command.hpp"
#include "bus/slots.hpp"

namespace zu {

namespace {

uint16_t readTick(const ServoBus* bus) { return atom(*bus->tickCounter).load(std::memory_order_relaxed); }

// The ticks a wait has spent. Every poll adds the counter's step since the previous poll, modulo
// the wrap value, so the wait ends whatever step the counter takes between two polls (a ticker
// that oversleeps skips values); only a step of a whole lap or more goes unseen.
class Elapsed {
public:
    Elapsed(const ServoBus* bus, uint16_t start, uint16_t timeout)
        : bus_(bus), modulus_(bus->tickModulus), last_(start),
          // A timeout the counter cannot show in one lap is held to the longest it can.
          limit_(timeout < modulus_ ? timeout : modulus_ - 1u) {}

    bool passed() {
        const uint32_t now = readTick(bus_);
        spent_ += (now + modulus_ - last_) % modulus_;
        last_ = now;
        return spent_ >= limit_;
    }

private:
    const ServoBus* bus_;
    uint32_t modulus_;
    uint32_t last_;
    uint32_t limit_;
    uint32_t spent_ = 0;
};

// Waits for the next frame of the ticket's slot. The slot is looked at once more after the clock
// has passed: a frame that arrived before the counter was read is not lost to the timeout.
ResultCode Wait(ServoBus* bus, Ticket& ticket, ServoFrame* reply, uint16_t start, uint16_t timeout) {
    Elapsed elapsed(bus, start, timeout);
    for (bool last = false;; last = elapsed.passed()) {
        switch (TakeFrame(bus, ticket, reply)) {
        case Take::Frame: return Ok;
        case Take::Aged:
        case Take::Gone: return Refused;  // aged out, or the caller deleted the hook
        case Take::None: break;
        }
        if (last) return Timeout;
    }
}

// A handle that BusDeInit emptied, or one never set up, has no send function and no table.
bool ready(const ServoBus* bus) {
    return bus->sendFrame != nullptr && bus->hooks != nullptr && bus->tickCounter != nullptr && bus->tickModulus >= 2;
}

// Only the send result's low 8 bits count: 32-bit ARM leaves widening a byte result to its callee,
// and a transport that returns 255 as an unsigned byte hands back 0x000000FF, not -1. The byte's
// round trip through memory drops what the callee left above it.
bool sendRefused(ServoBus* bus, const ServoFrame& request) {
    volatile int8_t sent = bus->sendFrame(request);
    return sent == -1;
}

}  // namespace

ResultCode Transact(ServoBus* bus, const ServoFrame& request, ServoFrame* reply, uint16_t timeout, Stream* stream) {
    if (!ready(bus)) return NullArgument;
    if (timeout == 0) return sendRefused(bus, request) ? SendFailed : Ok;
    if (stream != nullptr) stream->close();  // a stream takes the frames of one reply only
    Ticket ticket;
    if (!ClaimHook(bus, reply, stream != nullptr, ticket)) return Busy;
    const uint16_t start = readTick(bus);
    // The reply may land before the send returns: the slot is armed first.
    if (sendRefused(bus, request)) {
        ReleaseTicket(bus, ticket);
        return SendFailed;
    }
    const ResultCode rc = Wait(bus, ticket, reply, start, timeout);
    if (stream != nullptr && rc == Ok) {
        stream->open(bus, ticket);
    } else {
        ReleaseTicket(bus, ticket);
    }
    return rc;
}

ResultCode AwaitReply(Stream& stream, ServoFrame* reply, uint16_t timeout) {
    if (!stream.isOpen()) return Refused;
    return Wait(stream.bus(), stream.ticket(), reply, readTick(stream.bus()), timeout);
}

void Stream::close() {
    if (bus_ != nullptr) ReleaseTicket(bus_, ticket_);
    bus_ = nullptr;
}

}  // namespace zu
