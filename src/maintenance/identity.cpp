// SPDX-License-Identifier: Apache-2.0
// Device identity and reset: the firmware version (a reply of several segment frames), the 36-byte
// serial-number code (six exchanges of six bytes), the motor information (a status frame) and reset.
#include "bus/command.hpp"

#include <algorithm>

using namespace zu;

namespace {

constexpr size_t VersionSize = 64;
// A device that never marks a last segment would keep the read going: ten segments are stored,
// and the frame after the tenth ends the read.
constexpr int MaxVersionSegments = 10;
constexpr uint8_t LastSegment = 0x80;
constexpr uint8_t SegmentIndex = 0x7F;
constexpr size_t SegmentRoom = ZU_FRAME_DATA_SIZE - 2;  // data bytes after code and descriptor

constexpr uint8_t SerialPieces = 6;
constexpr size_t SerialPieceSize = 6;

// Places one version segment at index x size of its own frame: the device keeps no running offset,
// so segments land end to end only when they all have the same size. The copy stops at the end of
// the buffer and at the end of the frame's data, whatever len claims.
ResultCode placeSegment(const ServoFrame& f, uint8_t* version) {
    if (f.len < 2) return Malformed;
    const size_t size = f.len - 2u;
    const size_t offset = (f.data[1] & SegmentIndex) * size;
    if (offset >= VersionSize) return Malformed;
    const size_t n = std::min({size, VersionSize - offset, SegmentRoom});
    std::memcpy(version + offset, &f.data[2], n);
    return Ok;
}

auto segmentInto(uint8_t* version) {
    return into(version, [](uint8_t& v, const ServoFrame& f) { return placeSegment(f, &v); });
}

// Six whole exchanges, one per piece, each with its own hook and start tick; the first failure
// ends the call and the pieces already handled stay. With timeout 0 only piece 0 is sent.
template <class Prepare, class Take>
ResultCode serialNumberExchanges(ServoBus* bus, Exchange& x, uint16_t timeout, Prepare prepare, Take take) {
    for (uint8_t k = 0; k < SerialPieces; ++k) {
        x.request.set(1, k);
        prepare(k);
        const ResultCode rc = x.transact(bus, timeout);
        if (rc != Ok || timeout == 0) return rc;
        const ResultCode taken = take(k, x.reply);
        if (taken != Ok) return taken;
    }
    return Ok;
}

}  // namespace

// One request; the device answers with segment frames until one carries the last-segment bit,
// often back to back: one stream takes them all. Data[1] is the segment descriptor, not a flag.
// Each wait has its own start tick, so the timeout bounds the gap between two segments.
ZU_EXPORT ResultCode ZU_CALL ZuFunc_GetVersion(ServoBus* bus, uint8_t id, uint8_t* version, uint16_t timeout) {
    if (bus == nullptr || version == nullptr) return NullArgument;
    Exchange x(Request(id, ZU_CODE_VERSION));
    ResultCode rc = x.transactStream(bus, timeout);
    if (rc != Ok || timeout == 0) return rc;
    for (int stored = 0; stored < MaxVersionSegments; ++stored) {
        rc = placeSegment(x.reply, version);
        if (rc != Ok) return rc;
        if (x.reply.data[1] & LastSegment) return Ok;
        rc = x.awaitNext(timeout);
        if (rc != Ok) return rc;
    }
    return Ok;  // the frame after the tenth unfinished segment ends the reply, unstored
}

// Places one segment; the caller tests data[1] & 0x80 itself to know the last one has come.
ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetVersion(const ServoFrame* frame, uint16_t* idOut, uint8_t* version) {
    return parse(frame, idOut, parseOf<ZU_CODE_VERSION>(), segmentInto(version));
}

// 0xE6 {k}: piece k arrives in data[2..7]; the reply is taken as it comes.
ZU_EXPORT ResultCode ZU_CALL ZuFunc_GetSNCode(ServoBus* bus, uint8_t id, uint8_t* code, uint16_t timeout) {
    if (bus == nullptr || code == nullptr) return NullArgument;
    Exchange x(Request(id, ZU_CODE_GET_SN).u8(0));
    return serialNumberExchanges(bus, x, timeout, [](uint8_t) {}, [code](uint8_t k, const ServoFrame& reply) {
        std::memcpy(code + k * SerialPieceSize, &reply.data[2], SerialPieceSize);
        return Ok;
    });
}

// 0xE5 {k, code[6k..6k+5]}: a refused piece stops the call, later pieces are not sent; the device
// may then hold the first pieces of the new code.
ZU_EXPORT ResultCode ZU_CALL ZuFunc_SetSNCode(ServoBus* bus, uint8_t id, const uint8_t* code, uint16_t timeout) {
    if (bus == nullptr || code == nullptr) return NullArgument;
    Exchange x(Request(id, ZU_CODE_SET_SN).u8(0).bytes(code, SerialPieceSize));
    const auto prepare = [&x, code](uint8_t k) {
        for (size_t i = 0; i < SerialPieceSize; ++i) x.request.set(2 + i, code[k * SerialPieceSize + i]);
    };
    return serialNumberExchanges(bus, x, timeout, prepare, [](uint8_t, const ServoFrame& reply) {
        return checkReply<ZU_CODE_SET_SN>(reply);
    });
}

// Data[1] carries status bits, not a flag: code and len >= 2, then the status decoder.
ZU_EXPORT ResultCode ZU_CALL ZuFunc_ReadMotorinformation(ServoBus* bus, uint8_t id, MotionStatus* status, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_MOTOR_INFO), replyOf<ZU_CODE_MOTOR_INFO>(), timeout, statusInto(status));
}

ZU_EXPORT ResultCode ZU_CALL AsynParse_ZuGripper_GetInfo(const ServoFrame* frame, uint16_t* idOut, MotionStatus* status) {
    return parse(frame, idOut, parseOf<ZU_CODE_MOTOR_INFO>(), statusInto(status));
}

ZU_EXPORT ResultCode ZU_CALL ZuFunc_Reset(ServoBus* bus, uint8_t id, uint16_t timeout) {
    return command(bus, Request(id, ZU_CODE_RESET), replyOf<ZU_CODE_RESET>(), timeout);
}
