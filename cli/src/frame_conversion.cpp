/*
 * Converts frames between the tool's form and the CAN FD wire form, rounding lengths up on the way
 * out and accepting only valid ones on the way in. Both directions fill a local frame first, so a
 * refused one leaves out untouched.
 */
#include "frame_conversion.hpp"

#include <cstring>

namespace zucli {

// Above 8 bytes CAN FD has only the listed sizes: 9 becomes 12, 33 becomes 48.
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
    if (frame.id > kMaxExtendedId || frame.len > 64) return false;
    WireFrame wire;
    wire.id = frame.id;
    wire.extended = frame.id > kMaxStandardId;
    wire.len = canFdLength(frame.len);
    wire.flags = kFlagBitRateSwitch;
    std::memcpy(wire.data, frame.data, frame.len);  // the rest of wire.data stays zero: the padding
    out = wire;
    return true;
}

bool fromWire(const WireFrame& wire, ServoFrame& out) {
    if (!isCanFdLength(wire.len)) return false;
    ServoFrame frame{};
    frame.id = wire.id & (wire.extended ? kMaxExtendedId : kMaxStandardId);
    frame.len = wire.len;
    std::memcpy(frame.data, wire.data, wire.len);
    out = frame;
    return true;
}

}  // namespace zucli
