// SPDX-License-Identifier: Apache-2.0
// A ServoFrame on the wire, once for every part that puts frames on a bus or reads them back: the
// SocketCAN transport, the virtual gripper's links and server, the tool's trace and decoder.
//
//   lengths      a CAN FD frame carries 0..8, 12, 16, 20, 24, 32, 48 or 64 data bytes (the 4-bit
//                DLC codes 0..15); a controller sends any other length as the next one up, the
//                added bytes zero, and the receiver sees the longer length
//   fields       multi-byte values of the protocol are little-endian
//   WireFrame    one CAN or CAN FD frame as a bus carries it, independent of any operating
//                system's record, and its conversion to and from the library's ServoFrame
//   candump      the log line the usual CAN tools write and replay,
//                "(1767225600.123456) can0 105##5CF00A0" (CAN FD: "##", flags nibble, data),
//                "... can0 105#CF00" (classic), "... can0 00000105##1CF" (29-bit: eight digits)
//
// Portable: no operating system's headers, so that the tool and the virtual gripper build for
// every platform the library does.
#pragma once

#include <ZuGripperLib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zu::wire {

// ---- CAN FD lengths ---------------------------------------------------------------------------

inline constexpr uint8_t kMaxLength = 64;        // data bytes of a CAN FD frame
inline constexpr uint8_t kMaxClassicLength = 8;  // data bytes of a classic CAN frame

// The data length of each DLC code.
inline constexpr uint8_t kDlcLength[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// The data length a DLC code stands for (only its low four bits count).
constexpr uint8_t dlcToLength(uint8_t dlc) { return kDlcLength[dlc & 0x0F]; }

// The smallest DLC code whose length holds len bytes; 0x0F (64 bytes) for anything longer, which
// no frame can carry (canFdLength says so).
constexpr uint8_t lengthToDlc(uint8_t len) {
    uint8_t dlc = 0;
    while (dlc < 0x0F && kDlcLength[dlc] < len) ++dlc;
    return dlc;
}

// The smallest valid CAN FD length that holds len bytes: the length the frame goes out with. 0 for
// a len above 64, which no frame holds.
constexpr uint8_t canFdLength(uint8_t len) { return len > kMaxLength ? 0 : kDlcLength[lengthToDlc(len)]; }

// True when a CAN FD frame can carry exactly len bytes.
constexpr bool isCanFdLength(uint8_t len) { return len <= kMaxLength && canFdLength(len) == len; }

// The frame as a CAN FD bus delivers it: len (at most 64) raised to canFdLength(len), every byte
// past the original len zero.
ServoFrame padToCanFd(ServoFrame frame);

// ---- Little-endian fields ---------------------------------------------------------------------

// The value of the n bytes (1..4) at p, lowest first.
constexpr uint32_t readLe(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;) v = v << 8 | p[i];
    return v;
}
// Writes the low n bytes (1..4) of v at p, lowest first.
constexpr void writeLe(uint8_t* p, uint32_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Fields of a frame's data, at byte index at. Written out byte by byte, which compilers turn into
// one load: the library's parsers read their replies through these.
constexpr uint16_t le16(const ServoFrame& f, size_t at) {
    return static_cast<uint16_t>(f.data[at] | f.data[at + 1] << 8);
}
constexpr uint32_t le24(const ServoFrame& f, size_t at) {
    return uint32_t{f.data[at]} | uint32_t{f.data[at + 1]} << 8 | uint32_t{f.data[at + 2]} << 16;
}
constexpr uint32_t le32(const ServoFrame& f, size_t at) { return le24(f, at) | uint32_t{f.data[at + 3]} << 24; }

// ---- The frame on the wire --------------------------------------------------------------------

// Flags of a CAN FD frame, with the values the Linux kernel and the candump log use. The kernel
// sets kFlagFdFrame on every CAN FD frame it reports.
inline constexpr uint8_t kFlagBitRateSwitch = 0x01;
inline constexpr uint8_t kFlagErrorState = 0x02;
inline constexpr uint8_t kFlagFdFrame = 0x04;

// Largest identifier of a standard (11-bit) and an extended (29-bit) frame.
inline constexpr uint32_t kMaxStandardId = 0x7FF;
inline constexpr uint32_t kMaxExtendedId = 0x1FFFFFFF;
// Marks a 29-bit identifier in ServoFrame.id, as SocketCAN's identifier word does. The library
// compares all 32 bits, so a 29-bit 0x105 (0x80000105) is never device 5's reply 0x105.
inline constexpr uint32_t kExtendedFlag = 0x80000000u;

// One CAN or CAN FD frame.
struct WireFrame {
    uint32_t id = 0;        // 11-bit or 29-bit identifier, no flag bits
    bool extended = false;  // true for a 29-bit identifier
    bool fd = true;         // false for a classic CAN frame (0..8 bytes, no flags)
    uint8_t len = 0;        // a valid CAN FD length (0..8 for a classic frame)
    uint8_t flags = 0;      // kFlagBitRateSwitch, kFlagErrorState, kFlagFdFrame as carried
    uint8_t data[64] = {};
};

// The frame as sent: a CAN FD frame with the bit-rate switch, 29-bit when the id carries
// kExtendedFlag or does not fit 11 bits, length rounded up with zero padding. False (out untouched)
// when the identifier needs more than 29 bits or len exceeds 64.
bool toWire(const ServoFrame& frame, WireFrame& out);

// The received frame for the library: a 29-bit identifier keeps kExtendedFlag, length and data as
// they arrived, the bytes past len zero. False (out untouched) for a length no frame carries.
bool fromWire(const WireFrame& wire, ServoFrame& out);

// ---- candump log lines ------------------------------------------------------------------------

// A frame of a log: when (microseconds since the epoch) and on which interface it was seen.
struct LoggedFrame : WireFrame {
    int64_t micros = 0;
    std::string iface;
};

// One line of the log, without the newline.
std::string candumpLine(int64_t micros, std::string_view iface, const WireFrame& frame);

// One line of a log, as candump -L and the tool's trace write it: "(seconds.fraction) iface
// ID#data" or "ID##<flags>data", any fraction of up to nine digits, a trailing CR or blanks
// allowed. Nothing for a line that is not a frame: text, a remote frame, an error frame, a classic
// frame of more than 8 bytes, odd hex.
std::optional<LoggedFrame> parseCandumpLine(std::string_view line);

}  // namespace zu::wire
