// SPDX-License-Identifier: Apache-2.0
#include "zugripper_socketcan.hpp"

#include <cstring>

namespace zucan {

// Returns 0 both for an empty frame and for a length above 64, so a caller that must tell them
// apart checks the limit first, as toWire does.
uint8_t canFdLength(uint8_t len) {
    if (len <= 8) return len;
    if (len > 64) return 0;
    static constexpr uint8_t kLengths[] = {12, 16, 20, 24, 32, 48, 64};
    for (uint8_t valid : kLengths)
        if (len <= valid) return valid;
    return 0;
}

bool isCanFdLength(uint8_t len) { return len <= 64 && canFdLength(len) == len; }

bool toWire(const ServoFrame& frame, WireFrame& out) {
    const uint32_t id = frame.id & ~kExtendedFlag;
    // Bits 29 and 30 survive the masking above, so an identifier that uses them is refused here.
    if (id > kMaxExtendedId || frame.len > 64) return false;
    WireFrame wire;
    wire.id = id;
    // An identifier above 0x7FF goes out as extended even without the flag: 0x800 does not fit in
    // 11 bits.
    wire.extended = (frame.id & kExtendedFlag) != 0 || id > kMaxStandardId;
    wire.fd = true;
    wire.len = canFdLength(frame.len);
    wire.flags = kFlagBitRateSwitch;
    std::memcpy(wire.data, frame.data, frame.len);  // the rest of wire.data stays zero: the padding
    out = wire;
    return true;
}

bool fromWire(const WireFrame& wire, ServoFrame& out) {
    // An FD frame of 13 bytes is refused, one of 16 passes.
    if (wire.fd ? !isCanFdLength(wire.len) : wire.len > 8) return false;
    ServoFrame frame{};
    frame.id = wire.extended ? (wire.id & kMaxExtendedId) | kExtendedFlag : wire.id & kMaxStandardId;
    frame.len = wire.len;
    std::memcpy(frame.data, wire.data, wire.len);
    out = frame;
    return true;
}

}  // namespace zucan
