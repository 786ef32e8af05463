// A ServoFrame as it travels on a CAN FD bus. The protocol's frames carry any length from 0 to 64,
// but a CAN FD frame holds only 0..8, 12, 16, 20, 24, 32, 48 or 64 data bytes: a frame goes out
// at the nearest valid length at or above its own, zero-padded, and a received frame keeps the
// length it arrived with. The device pads its replies the same way, which is why every reply
// check of the library asks for a minimum length rather than an exact one.
#pragma once

#include <ZuGripperLib.h>

#include <cstdint>

namespace zucli {

// Flags of a CAN FD frame, with the values the Linux kernel and the candump log format use.
inline constexpr uint8_t kFlagBitRateSwitch = 0x01;
inline constexpr uint8_t kFlagErrorState = 0x02;

// Largest identifier of a standard (11-bit) and an extended (29-bit) CAN frame.
inline constexpr uint32_t kMaxStandardId = 0x7FF;
inline constexpr uint32_t kMaxExtendedId = 0x1FFFFFFF;

// One CAN FD frame, independent of any operating system's record.
struct WireFrame {
    uint32_t id = 0;        // 11-bit or 29-bit identifier, no flag bits
    bool extended = false;  // true for a 29-bit identifier
    uint8_t len = 0;        // a valid CAN FD length
    uint8_t flags = 0;      // kFlagBitRateSwitch, kFlagErrorState
    uint8_t data[64] = {};
};

// The smallest valid CAN FD length that holds len bytes; 0 for a len above 64.
uint8_t canFdLength(uint8_t len);
// True when len is one of the lengths a CAN FD frame can carry.
bool isCanFdLength(uint8_t len);

// The frame as sent: identifier standard when it fits 11 bits, extended up to 29 bits, length
// rounded up with zero padding, bit-rate switch set. False (out untouched) when the identifier
// needs more than 29 bits or len exceeds 64: such a frame cannot be put on the bus.
bool toWire(const ServoFrame& frame, WireFrame& out);

// The received frame for the library: identifier, length and data as they arrived, the bytes
// past len zero. False (out untouched) for a length no CAN FD frame carries.
bool fromWire(const WireFrame& wire, ServoFrame& out);

}  // namespace zucli
